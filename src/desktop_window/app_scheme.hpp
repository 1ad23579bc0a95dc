#pragma once

// The application's own scheme: which addresses are on it, and how its requests are answered.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace desktop_window {

#pragma GCC visibility push(hidden)

bool is_app_uri(std::string_view uri);

void finish_not_found(WebKitURISchemeRequest* request);

// `body` as the request's answer, handed over without a copy.
void finish_with_bytes(WebKitURISchemeRequest* request, std::string body, const char* content_type,
                       const std::string* policy);

#pragma GCC visibility pop

}  // namespace desktop_window
