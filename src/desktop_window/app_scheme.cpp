/*
 * Decides which addresses belong to the application's own scheme and completes the requests made
 * on it, either with a not-found error or with a body held in memory. Each finish function ends
 * its request and then drops its own references to what it built.
 */
#include "desktop_window/app_scheme.hpp"

#include <utility>

#include "desktop/window.hpp"

namespace desktop_window {

bool is_app_uri(std::string_view uri) {
    std::string_view origin = desktop::APP_ORIGIN;
    // The bare origin passes, and so does the origin followed by "/index.html"; a longer host that
    // merely begins with the same text fails on the character after it.
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void finish_with_bytes(WebKitURISchemeRequest* request, std::string body, const char* content_type,
                       const std::string* policy) {
    // Taken first, because the move below empties `body`.
    auto size = static_cast<gint64>(body.size());
    auto* owned = new std::string(std::move(body));
    // The bytes point into the heap string, whose deleter runs when the last reference to them
    // goes, so the buffer outlives this call.
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    if (policy) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace desktop_window
