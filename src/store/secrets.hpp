#pragma once

#include <string>

#include "base/result.hpp"

namespace store::secrets {

// The database key text: DURADAVUZIDA_DB_KEY, else the key file "db.key",
// else a new key written to that file (mode 0600).
Result<std::string> db_key();

}  // namespace store::secrets
