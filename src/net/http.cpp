/*
 * Runs one HTTP request on a libcurl handle of its own and turns the outcome into a response or an
 * error text with credentials masked. The URL and proxy are checked first, then the options are
 * set, and the transfer blocks the calling thread while libcurl feeds headers and body to two
 * callbacks. These share one state object, which gathers the response and notes why a callback
 * stopped the transfer. The asynchronous form runs the same function on the blocking pool.
 */
#include "net/http.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <fmt/format.h>

#include <array>
#include <memory>
#include <mutex>

#include "base/files.hpp"
#include "base/text.hpp"
#include "desktop/runtime.hpp"

namespace net {
namespace {

// Must run before the first handle is made. The once flag lets several threads send their first
// requests at the same time.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Where the authority of `url` lies: after "scheme://", up to the path, query or fragment.
std::pair<std::size_t, std::size_t> authority_span(std::string_view url) {
    auto start = url.find("://");
    if (start == std::string_view::npos) return {0, 0};
    start += 3;
    auto end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    return {start, end};
}

std::string scheme_of(std::string_view url) {
    auto pos = url.find("://");
    if (pos == std::string_view::npos) return {};
    return base::to_lower_ascii(url.substr(0, pos));
}

// Lives on the stack of `perform` and reaches the callbacks as their user pointer. `request` and
// `easy` are borrowed and must outlast the transfer. The two failure flags exist because libcurl
// reports a stopped callback only as a write error, whatever the reason.
struct Transfer {
    const Request* request = nullptr;
    Response response;
    Headers pending;  // headers of the response being received
    bool head_sent = false;
    bool aborted = false;
    bool too_large = false;
    CURL* easy = nullptr;

    // `with_body`: called for the first body chunk (a HEAD answer announces a length it never sends).
    bool deliver_head(bool with_body) {
        // Called for each body chunk and once more after the transfer, so the flag is what keeps
        // `on_head` to a single call. It is set before the call, so a refusal is not asked again.
        if (head_sent) return true;
        head_sent = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.head.status = status;
        response.head.headers = pending;
        curl_off_t length = -1;
        // libcurl reports -1 when the server announced no length; the field then stays empty.
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            response.head.content_length = static_cast<std::uint64_t>(length);
        // An announced length beyond the limit fails before any of the body is read.
        if (with_body && !request->on_chunk && response.head.content_length > MAX_BODY_BYTES) {
            // An empty length compares less than any number, so a body of unannounced size passes
            // this test and is measured chunk by chunk in `on_body`.
            too_large = true;
            return false;
        }
        if (request->on_head && !request->on_head(response.head)) {
            aborted = true;
            return false;
        }
        return true;
    }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    // Each response of a redirect chain starts with its status line.
    if (line.starts_with("HTTP/")) {
        // With a 301 followed by a 200, the headers of the 301 are dropped here and only those of
        // the 200 reach the caller.
        transfer->pending.clear();
        return line.size();
    }
    auto colon = line.find(':');
    // The blank line that ends a header block has no colon. The full length is still returned,
    // because libcurl takes any other count as a failure and ends the transfer.
    if (colon == std::string_view::npos) return line.size();
    auto name = base::trim(line.substr(0, colon));
    auto value = base::trim(line.substr(colon + 1));
    // Repeated names stay separate entries in the order received, as several Set-Cookie lines
    // need.
    transfer->pending.emplace_back(std::string(name), std::string(value));
    return line.size();
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view chunk(data, size * n);
    // libcurl discards the bodies of redirects it follows, so the first chunk seen here belongs to
    // the final response and its head is complete.
    if (!transfer->deliver_head(true)) return CURL_WRITEFUNC_ERROR;
    if (transfer->request->on_chunk) {
        if (!transfer->request->on_chunk(chunk)) {
            transfer->aborted = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        // Compares with the room left instead of adding sizes. With 4194000 bytes held, 304
        // remain, so a chunk of 305 fails. The body never exceeds the limit, so the subtraction
        // cannot wrap.
        if (chunk.size() > MAX_BODY_BYTES - transfer->response.body.size()) {
            transfer->too_large = true;
            return CURL_WRITEFUNC_ERROR;
        }
        transfer->response.body.append(chunk);
    }
    return chunk.size();
}

// The certificates of a PEM text, added to the connection's trust store
// beside the system's (replacing the bundle would drop those).
CURLcode add_extra_anchors(CURL*, void* ssl_ctx, void* pem) {
    const auto* text = static_cast<const std::string*>(pem);
    // Borrowed from the TLS context, which keeps ownership; it must not be freed here.
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // The BIO reads the text in place without copying it, so the string must stay alive and
    // unchanged while this runs.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())),
                                                 &BIO_free);
    if (!bio || !store) return CURLE_SSL_CERTPROBLEM;
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        // The store holds a reference of its own, so the one from the read is released whether or
        // not the certificate was added.
        X509_free(cert);
    }
    // The read that ends the loop leaves an error in OpenSSL's queue for this thread, where a
    // later TLS call could take it for its own.
    ERR_clear_error();
    // A file without a usable certificate fails the connection instead of quietly going on with
    // the system's anchors alone.
    return added > 0 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// `curl_easy_setopt` is variadic and converts nothing: the argument must already have the type the
// option expects, hence `1L` and the casts to `long` and `curl_off_t` at the calls.
template <class T>
bool set(CURL* easy, CURLoption option, T value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

Result<void> check_request_url(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return fail("out of memory");
    // A string view need not end in a zero byte, which the C interface requires.
    std::string text(url);
    if (auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return fail(fmt::format("invalid URL {}: {}", mask_url(url), curl_url_strerror(rc)));
    // The parser also accepts other schemes libcurl was built with, such as ftp, so the scheme is
    // tested separately.
    auto scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https")
        return fail(fmt::format("unsupported URL scheme in {}: only http and https are allowed", mask_url(url)));
    return {};
}

}  // namespace

// The view points into `headers` and is valid only as long as this head is alive and unchanged.
std::optional<std::string_view> Head::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (base::iequals_ascii(k, name)) return std::string_view(v);
    return std::nullopt;
}

std::string mask_url(std::string_view url) {
    auto [start, end] = authority_span(url);
    if (start == end) return std::string(url);
    auto authority = url.substr(start, end - start);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    auto userinfo = authority.substr(0, at);
    std::string masked = userinfo.find(':') == std::string_view::npos ? "***" : "***:***";
    return std::string(url.substr(0, start)) + masked + std::string(url.substr(start + at));
}

std::string url_host(std::string_view host) {
    // "::1" becomes "[::1]", while "[::1]" and "example.com" stay as they are. Any colon counts as
    // IPv6, so the argument must not carry a port.
    if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return "[" + std::string(host) + "]";
    return std::string(host);
}

Result<void> check_proxy_url(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return fail("out of memory");
    std::string text(url);
    // The flag makes the parser accept schemes libcurl has no transfer protocol for, such as
    // socks5; the list below then decides which are allowed.
    if (auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
        return fail(fmt::format("{}: {}", mask_url(url), curl_url_strerror(rc)));
    auto scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h")
        return fail(fmt::format("{}: unsupported proxy scheme \"{}\"", mask_url(url), scheme));
    char* host = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
        // The host text is allocated by libcurl and released on both paths; freeing null does
        // nothing.
        curl_free(host);
        return fail(fmt::format("{}: no host", mask_url(url)));
    }
    curl_free(host);
    return {};
}

Result<Response> perform(const Request& request) {
    global_init();
    TRY(check_request_url(request.url));
    if (request.proxy) {
        TRY(base::with_context(check_proxy_url(*request.proxy), "invalid proxy"));
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail("could not create an HTTP handle");
    CURL* handle = easy.get();
    Transfer transfer;
    transfer.request = &request;
    transfer.easy = handle;
    transfer.response.url = mask_url(request.url);

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto add_header = [&](const std::string& line) {
        auto* next = curl_slist_append(headers.get(), line.c_str());
        if (next) {
            (void)headers.release();
            // Appending to a list that is not empty returns the same head. The old pointer is
            // therefore released first, since a plain reset would free the list just extended.
            // When appending fails, the old list stays owned.
            headers.reset(next);
        }
        return next != nullptr;
    };
    // The first failure makes `ok` false and short-circuits every later setting, so one test
    // before the transfer covers them all.
    bool ok = true;
    for (const auto& [name, value] : request.headers) ok = ok && add_header(name + ": " + value);
    // A large body would otherwise wait a second for "100 Continue".
    ok = ok && add_header("Expect:");

    std::array<char, CURL_ERROR_SIZE> errbuf{};
    // Judged by the scheme the request starts with: one that starts at http may still be
    // redirected to either scheme.
    const bool https_only = request.forbid_https_to_http && scheme_of(request.url) == "https";
    // Signals are turned off because libcurl's signal-based timeouts do not suit a program with
    // threads. Host check level 2 requires the certificate to match the host name. Suppressing
    // CONNECT headers keeps a proxy's tunnel answer out of `on_header`. The pointers to the state,
    // error buffer and header list must stay valid through the transfer.
    ok = ok && set(handle, CURLOPT_URL, request.url.c_str()) && set(handle, CURLOPT_ERRORBUFFER, errbuf.data()) &&
         set(handle, CURLOPT_NOSIGNAL, 1L) && set(handle, CURLOPT_PROTOCOLS_STR, "http,https") &&
         set(handle, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https") &&
         set(handle, CURLOPT_SSL_VERIFYPEER, 1L) && set(handle, CURLOPT_SSL_VERIFYHOST, 2L) &&
         set(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) && set(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) &&
         set(handle, CURLOPT_HTTPHEADER, headers.get()) && set(handle, CURLOPT_HEADERFUNCTION, on_header) &&
         set(handle, CURLOPT_HEADERDATA, &transfer) && set(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(handle, CURLOPT_WRITEFUNCTION, on_body) && set(handle, CURLOPT_WRITEDATA, &transfer) &&
         // An empty proxy means direct, whatever the environment's proxy variables say;
         // an empty no-proxy list keeps NO_PROXY from sending a request past the proxy it names.
         set(handle, CURLOPT_PROXY, request.proxy ? request.proxy->c_str() : "") && set(handle, CURLOPT_NOPROXY, "");
    // libcurl does not follow redirects unless told to, so with 0 the 3xx answer comes back as the
    // response. Going past a positive limit is an error.
    if (request.max_redirects > 0)
        ok = ok && set(handle, CURLOPT_FOLLOWLOCATION, 1L) && set(handle, CURLOPT_MAXREDIRS, request.max_redirects);
    // This limit covers the whole operation, redirects and body included, so a long streamed
    // download is better bounded by `low_speed`.
    if (request.timeout.count() > 0) ok = ok && set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.connect_timeout.count() > 0)
        ok = ok && set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.low_speed)
        ok = ok && set(handle, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_sec) &&
             set(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->period.count()));
    if (!request.user_agent.empty()) ok = ok && set(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
    // Declared outside the block because libcurl is handed only its address and the callback reads
    // it during the transfer.
    std::string extra_anchors;
    if (request.extra_ca_file) {
        extra_anchors = TRY(base::with_context(base::read_file(*request.extra_ca_file),
                                               "cannot read the certificate file " + request.extra_ca_file->string()));
        ok = ok && set(handle, CURLOPT_SSL_CTX_FUNCTION, add_extra_anchors) && set(handle, CURLOPT_SSL_CTX_DATA, &extra_anchors);
    }

    const auto method = base::to_upper_ascii(request.method);
    if (method == "HEAD") {
        // Naming HEAD as a custom method would leave libcurl waiting for the announced body; this
        // option sends HEAD and expects none. A body in the request is ignored.
        ok = ok && set(handle, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || !request.body.empty()) {
        // Post fields are not copied, so the request must outlive the transfer; the explicit size
        // lets a body hold zero bytes. An empty POST, PUT or PATCH still takes this path and
        // announces length 0, while an empty DELETE skips it. libcurl adds a form Content-Type
        // unless the request's headers name one.
        if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
            ok = ok && set(handle, CURLOPT_POSTFIELDS, request.body.data()) &&
                 set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // Post fields alone would send POST, so other methods are named here. POST is left out
        // because a custom name also sticks across redirects, where a 303 should turn a POST into
        // a GET.
        if (method != "POST") ok = ok && set(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!ok) return fail("the HTTP client rejected a setting of this request");

    auto rc = curl_easy_perform(handle);
    // The flags are tested before `rc`, which would only say that writing failed.
    if (transfer.too_large)
        return fail(fmt::format("response body larger than {} MiB ({})", MAX_BODY_BYTES >> 20, transfer.response.url));
    if (transfer.aborted) return fail(fmt::format("transfer aborted by the receiver ({})", transfer.response.url));
    if (rc != CURLE_OK) {
        // The buffer holds the more detailed text but may be empty; the general text for the code
        // then stands in.
        std::string why = errbuf[0] ? std::string(errbuf.data()) : curl_easy_strerror(rc);
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
        return fail(fmt::format("{} ({})", why, transfer.response.url));
    }
    // Without a body chunk, as for HEAD or 204, the head has not been delivered yet. Passing false
    // keeps a HEAD answer that announces 10 MiB from being refused as too large.
    if (!transfer.deliver_head(false)) return fail(fmt::format("transfer aborted by the receiver ({})", transfer.response.url));
    // This text belongs to the handle and is not freed here; the masked copy is made while the
    // handle still exists.
    char* final_url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url)
        transfer.response.url = mask_url(final_url);
    return std::move(transfer.response);
}

std::string status_text(long status) {
    static constexpr std::pair<long, std::string_view> PHRASES[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    // A code outside the table, such as 299, comes back as "299".
    for (const auto& [code, phrase] : PHRASES)
        if (code == status) return fmt::format("{} {}", status, phrase);
    return std::to_string(status);
}

desktop::Task<Result<Response>> perform_async(Request request) {
    // The closure owns the request, so everything `perform` borrows from it lives until the
    // transfer ends. `on_head` and `on_chunk` run on the blocking pool's thread, not on that of
    // the awaiting task.
    auto work = [req = std::move(request)] { return perform(req); };
    co_return co_await desktop::spawn_blocking(std::move(work));
}

}  // namespace net
