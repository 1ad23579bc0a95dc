#include "support/fake_tool.hpp"

#include <stdexcept>
#include <utility>

#include "support/temp_dir.hpp"

namespace testsupport {

namespace fs = std::filesystem;

std::string shell_quoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

FakeTools::FakeTools(fs::path dir) : dir_(std::move(dir)), log_(dir_ / ".fake-tool-calls") {
    fs::create_directories(dir_);
}

fs::path FakeTools::add(const std::string& name, const FakeReply& reply) const {
    auto path = dir_ / name;
    // Each call is its argument count, the name and the arguments, every one
    // ended by a NUL byte, so that any argument reads back unchanged.
    std::string body = "#!/bin/sh\nprintf '%s\\000' \"$(($# + 1))\" " + shell_quoted(name) + " \"$@\" >> " +
                       shell_quoted(log_.string()) + "\n";
    if (!reply.stdout_text.empty()) body += "printf '%s' " + shell_quoted(reply.stdout_text) + "\n";
    if (!reply.stderr_text.empty()) body += "printf '%s' " + shell_quoted(reply.stderr_text) + " >&2\n";
    body += reply.script + "\nexit " + std::to_string(reply.status) + "\n";
    write_file(path, body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

std::vector<std::vector<std::string>> FakeTools::calls() const {
    std::vector<std::string> fields;
    std::string text = read_file(log_), field;
    for (char c : text) {
        if (c == '\0') fields.push_back(std::exchange(field, {}));
        else field.push_back(c);
    }
    std::vector<std::vector<std::string>> calls;
    for (std::size_t at = 0; at < fields.size();) {
        auto count = std::stoul(fields[at++]);
        if (at + count > fields.size()) throw std::runtime_error("fake tool log cut short");
        calls.emplace_back(fields.begin() + static_cast<std::ptrdiff_t>(at),
                           fields.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
    }
    return calls;
}

std::vector<std::vector<std::string>> FakeTools::calls_of(std::string_view name) const {
    std::vector<std::vector<std::string>> of;
    for (auto& call : calls())
        if (call.front() == name) of.emplace_back(call.begin() + 1, call.end());
    return of;
}

}  // namespace testsupport
