#include "server/update_key.h"

#include "common/settings.h"

namespace nimbo::server {

std::optional<crypto::PublicKey> UpdatePublicKey() {
  return crypto::ParsePublicKey(common::Setting("NIMBO_UPDATE_PUBLIC_KEY", BuiltInUpdatePublicKey()));
}

}  // namespace nimbo::server
