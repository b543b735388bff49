/*
 * Reads one REG_SZ or REG_EXPAND_SZ value as text through the Registry interface, closing the key
 * it opened on every path out.
 */
#include "platform/registry.h"

#include "platform/text.h"

namespace nimbo::platform {

std::optional<std::string> ReadRegText(Registry& registry, RegRoot root, std::string_view path,
                                       std::string_view name, std::uint32_t access) {
  Registry::Key raw = 0;
  if (registry.OpenKey(root, path, access, raw) != win_error::kSuccess) return std::nullopt;
  // Created right after a successful open, so the key is closed on both later early returns and on
  // success.
  const ScopedRegKey key(registry, raw);
  RegValue value;
  if (registry.QueryValue(raw, name, value) != win_error::kSuccess) return std::nullopt;
  if (value.type != RegType::Sz && value.type != RegType::ExpandSz) return std::nullopt;
  return RegSzText(value.data);
}

}  // namespace nimbo::platform
