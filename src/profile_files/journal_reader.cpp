#include "profile_files/journal_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "profile_files/profile_paths.hpp"

namespace profile_files {

namespace {

constexpr std::size_t PIECE_BYTES = 1 << 20;
constexpr int END = -1;

// A file's bytes from its start, a piece at a time; it ends early past the
// bound or at a failed read, and says which.
class Bytes {
public:
    Bytes(int fd, std::uint64_t bound) : fd_(fd), bound_(bound), piece_(PIECE_BYTES) {}

    int peek() { return more() ? static_cast<unsigned char>(piece_[at_]) : END; }
    int next() { return more() ? static_cast<unsigned char>(piece_[at_++]) : END; }
    // What is left of the current piece, for a run read at once.
    std::string_view rest() { return more() ? std::string_view(piece_.data() + at_, have_ - at_) : std::string_view(); }
    void skip(std::size_t n) { at_ += n; }
    std::uint64_t offset() const { return offset_ - have_ + at_; }
    // On to `to`: within the piece read, or by reading from there.
    void seek(std::uint64_t to) {
        if (to >= offset_ - have_ && to < offset_) {
            at_ = static_cast<std::size_t>(to - (offset_ - have_));
            return;
        }
        if (over_bound_ || read_errno_) return;
        offset_ = to;
        at_ = have_ = 0;
        ended_ = false;
    }

    bool over_bound() const { return over_bound_; }
    int read_errno() const { return read_errno_; }

private:
    bool more() {
        if (at_ < have_) return true;
        if (ended_) return false;
        ssize_t count;
        do count = ::pread(fd_, piece_.data(), piece_.size(), static_cast<off_t>(offset_));
        while (count < 0 && errno == EINTR);
        at_ = have_ = 0;
        if (count < 0) read_errno_ = errno;
        if (count <= 0) return !(ended_ = true);
        offset_ += static_cast<std::uint64_t>(count);
        // It grew past the bound since it was looked at.
        if (offset_ > bound_) {
            over_bound_ = true;
            return !(ended_ = true);
        }
        have_ = static_cast<std::size_t>(count);
        return true;
    }

    int fd_;
    std::uint64_t bound_;
    std::vector<char> piece_;
    std::size_t at_ = 0;
    std::size_t have_ = 0;
    std::uint64_t offset_ = 0;
    bool ended_ = false;
    bool over_bound_ = false;
    int read_errno_ = 0;
};

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// JSON as RFC 8259 has it, read without recursion: a document of any depth
// costs a byte of stack per level.
class Reader {
public:
    Reader(Bytes& in, const JournalEvents& events) : in_(in), events_(events) {}

    JournalRead::Outcome read() {
        // A byte-order mark is read over, as the writer's library does.
        if (in_.peek() == 0xEF) {
            in_.next();
            if (in_.next() != 0xBB || in_.next() != 0xBF) return JournalRead::Outcome::NotJson;
        }
        if (!document()) return JournalRead::Outcome::NotJson;
        return root_object_ ? JournalRead::Outcome::Read : JournalRead::Outcome::NotObject;
    }

    // One string, opening quote and all, from where the bytes stand.
    bool file(std::string& out) { return in_.next() == '"' && string(&out, std::string::npos); }

private:
    void skip_space() {
        for (int c = in_.peek(); c == ' ' || c == '\n' || c == '\r' || c == '\t'; c = in_.peek()) in_.next();
    }
    bool expect(char c) {
        skip_space();
        return in_.next() == static_cast<unsigned char>(c);
    }

    bool document() {
        bool want_value = true;
        for (;;) {
            skip_space();
            if (want_value) {
                if (!value(want_value)) return false;
                continue;
            }
            if (open_.empty()) return in_.peek() == END;
            const int c = in_.next();
            if (c == ',') {
                if (open_.back() == '{' && !member()) return false;
                want_value = true;
            } else if (c == (open_.back() == '{' ? '}' : ']')) {
                close();
            } else {
                return false;
            }
        }
    }

    // One value, or the opening of a container; `want_value` stays set when a
    // container opened with a value to come.
    bool value(bool& want_value) {
        const int c = in_.peek();
        // Set only for a member of a row: the value is that file when it is a string.
        const auto file = std::exchange(file_, std::nullopt);
        want_value = false;
        if (c == '{' || c == '[') {
            in_.next();
            if (c == '{') open_object();
            open_.push_back(static_cast<char>(c));
            skip_space();
            if (in_.peek() == (c == '{' ? '}' : ']')) {
                in_.next();
                close();
                return true;
            }
            want_value = true;
            return c == '[' || member();
        }
        if (c == '"') {
            const auto at = in_.offset();
            in_.next();
            std::string bytes;
            if (!string(file && events_.keep_files ? &bytes : nullptr, std::string::npos)) return false;
            if (file && events_.file) events_.file(row_, *file, at, std::move(bytes));
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        return false;
    }

    void open_object() {
        if (open_.empty()) root_object_ = true;
        if (open_.size() == 1 && looks_like_uuid(member_)) {
            row_ = member_;
            if (events_.row) events_.row(row_);
        }
    }

    void close() {
        open_.pop_back();
        if (open_.size() == 1) row_.clear();
    }

    // An object's member name and its colon; the value follows.
    bool member() {
        if (!expect('"')) return false;
        // One buffer for every name: a journal's rows are millions of names.
        name_.clear();
        // A member name is looked at only for a UUID or a file's name: more of it is read over.
        if (!string(&name_, 37)) return false;
        if (open_.size() == 1) std::swap(member_, name_);
        if (open_.size() == 2 && !row_.empty())
            file_ = name_ == COOKIES_FILE ? std::optional(COOKIES_FILE)
                    : name_ == ORIGINS_FILE ? std::optional(ORIGINS_FILE)
                                            : std::nullopt;
        return expect(':');
    }

    // The rest of a string after its opening quote, checked whole; at most
    // `keep` bytes of its text go to `out` when there is one.
    bool string(std::string* out, std::size_t keep) {
        const auto put = [&](std::string_view text) {
            if (out && out->size() < keep) out->append(text.substr(0, keep - out->size()));
        };
        for (;;) {
            // The plain run at once: it is nearly all of a file.
            const auto rest = in_.rest();
            std::size_t run = 0;
            while (run < rest.size()) {
                const auto byte = static_cast<unsigned char>(rest[run]);
                if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80) break;
                ++run;
            }
            put(rest.substr(0, run));
            in_.skip(run);
            if (run > 0 && run == rest.size()) continue;  // the piece ended inside the run
            const int c = in_.next();
            if (c == '"') return true;
            if (c == END || c < 0x20) return false;
            if (c == '\\') {
                std::string decoded;
                if (!escape(decoded)) return false;
                put(decoded);
            } else if (c >= 0x80) {
                std::string sequence(1, static_cast<char>(c));
                if (!utf8_rest(c, sequence)) return false;
                put(sequence);
            }
        }
    }

    bool escape(std::string& out) {
        switch (in_.next()) {
            case '"': out = "\""; return true;
            case '\\': out = "\\"; return true;
            case '/': out = "/"; return true;
            case 'b': out = "\b"; return true;
            case 'f': out = "\f"; return true;
            case 'n': out = "\n"; return true;
            case 'r': out = "\r"; return true;
            case 't': out = "\t"; return true;
            case 'u': break;
            default: return false;
        }
        auto cp = hex4();
        if (!cp || (*cp >= 0xDC00 && *cp <= 0xDFFF)) return false;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (in_.next() != '\\' || in_.next() != 'u') return false;
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, *cp);
        return true;
    }

    std::optional<std::uint32_t> hex4() {
        std::uint32_t cp = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = in_.next();
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return std::nullopt;
            cp = cp * 16 + static_cast<std::uint32_t>(digit);
        }
        return cp;
    }

    // The bytes after a sequence's first, by the ranges of RFC 3629.
    bool utf8_rest(int first, std::string& out) {
        int follow;
        int low = 0x80;
        int high = 0xBF;
        if (first >= 0xC2 && first <= 0xDF) follow = 1;
        else if (first == 0xE0) follow = 2, low = 0xA0;
        else if (first == 0xED) follow = 2, high = 0x9F;
        else if (first >= 0xE1 && first <= 0xEF) follow = 2;
        else if (first == 0xF0) follow = 3, low = 0x90;
        else if (first >= 0xF1 && first <= 0xF3) follow = 3;
        else if (first == 0xF4) follow = 3, high = 0x8F;
        else return false;
        for (int i = 0; i < follow; ++i) {
            const int c = in_.next();
            if (c < low || c > high) return false;
            out.push_back(static_cast<char>(c));
            low = 0x80;
            high = 0xBF;
        }
        return true;
    }

    bool digits() {
        if (!(in_.peek() >= '0' && in_.peek() <= '9')) return false;
        while (in_.peek() >= '0' && in_.peek() <= '9') in_.next();
        return true;
    }

    bool number() {
        if (in_.peek() == '-') in_.next();
        if (in_.peek() == '0') {
            in_.next();
        } else if (!digits()) {
            return false;
        }
        if (in_.peek() == '.') {
            in_.next();
            if (!digits()) return false;
        }
        if (in_.peek() == 'e' || in_.peek() == 'E') {
            in_.next();
            if (in_.peek() == '+' || in_.peek() == '-') in_.next();
            if (!digits()) return false;
        }
        return true;
    }

    bool literal(std::string_view word) {
        for (const char c : word)
            if (in_.next() != static_cast<unsigned char>(c)) return false;
        return true;
    }

    Bytes& in_;
    const JournalEvents& events_;
    std::vector<char> open_;  // '{' or '[' for each container open
    bool root_object_ = false;
    std::string member_;  // the last member name of the root object, its first 37 bytes
    std::string name_;    // the member name being read
    std::string row_;     // the UUID of the row being read; empty outside one
    std::optional<std::string_view> file_;  // the file the row's next value is
};

}  // namespace

JournalRead read_journal(int fd, std::uint64_t bound, const JournalEvents& events) {
    Bytes bytes(fd, bound);
    Reader reader(bytes, events);
    const auto outcome = reader.read();
    if (bytes.over_bound()) return {JournalRead::Outcome::OverBound, {}};
    if (bytes.read_errno()) return {JournalRead::Outcome::ReadFailed, {}, bytes.read_errno()};
    if (outcome == JournalRead::Outcome::NotJson)
        return {outcome, "not JSON at byte " + std::to_string(bytes.offset())};
    return {outcome, {}};
}

JournalRead read_journal_files(int fd, std::uint64_t bound, std::span<const std::uint64_t> at,
                               const std::function<void(std::size_t index, std::string bytes)>& file) {
    Bytes bytes(fd, bound);
    const JournalEvents none;
    Reader reader(bytes, none);
    for (std::size_t i = 0; i < at.size(); ++i) {
        bytes.seek(at[i]);
        std::string out;
        const bool read = reader.file(out);
        if (bytes.over_bound()) return {JournalRead::Outcome::OverBound, {}};
        if (bytes.read_errno()) return {JournalRead::Outcome::ReadFailed, {}, bytes.read_errno()};
        if (!read) return {JournalRead::Outcome::NotJson, "no file at byte " + std::to_string(at[i])};
        file(i, std::move(out));
    }
    return {};
}

}  // namespace profile_files
