// What the launcher reports about the machine it runs on.
#pragma once

#include <string>

namespace nimbo::common {

// ---- System identity ----

bool IsWin64();
bool IsWindows8OrLater();
// First adapter with a hardware address, as "00:1A:2B:3C:4D:5E"; empty when none.
std::string GetMacAddress();
// GET of the address lookup (setting NIMBO_IP_LOOKUP_URL, connect time-out
// 3000 ms) and its "ip" member. A found address is also stored in
// State().PublicIP; on any failure the result is empty and PublicIP unchanged.
std::string GetPublicIP();

}  // namespace nimbo::common
