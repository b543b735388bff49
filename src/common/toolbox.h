// All the small stateless helpers at once, for code that uses several of
// them; new code includes the topic's own header.
#pragma once

#include "common/downloads.h"
#include "common/folders.h"
#include "common/json_text.h"
#include "common/payloads.h"
#include "common/registry_edit.h"
#include "common/server_dll.h"
#include "common/system_identity.h"
