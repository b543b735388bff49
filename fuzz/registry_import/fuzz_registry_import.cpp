// Feeds arbitrary bytes to the registry editor file import and to the
// persistent store's loader. Whatever an import applies must leave a store
// that exports and re-imports to the same tree; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/registry/reg_file.h"
#include "platform/registry/store.h"
#include "platform/registry/store_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace registry = nimbo::registry;
  const nimbo::platform::Bytes bytes(data, data + size);

  registry::Store store;
  registry::ImportFile(store, bytes);
  const std::string exported = registry::ExportAll(store);
  registry::Store again;
  const registry::ImportResult result = registry::ImportText(again, exported);
  if (!result.ok() || !(again == store)) std::abort();

  // The store file form of what was imported loads back the same.
  const auto loaded = registry::DeserializeStore(registry::SerializeStore(store, 1));
  if (!loaded || !(loaded->store == store)) std::abort();

  // And damaged store files are refused without harm.
  (void)registry::DeserializeStore(bytes);
  return 0;
}
