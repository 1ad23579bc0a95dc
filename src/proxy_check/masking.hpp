#pragma once

// A check's texts come from outside: a geo service or a proxy's error page may
// repeat the credentials the check went through. Both writers of a check (the
// check command and the launch-time check) mask them here, before the result or
// the error is stored, answered or sent.

#include "base/error.hpp"
#include "base/masking.hpp"
#include "proxy_check/result.hpp"

namespace proxy_check {

// Every text field, each on its own.
ProxyCheckResult without_secrets(ProxyCheckResult result, const base::Credentials& secret);

// The error's texts, its kind kept.
AppError without_secrets(const AppError& error, const base::Credentials& secret);

}  // namespace proxy_check
