#pragma once

// Another local user's processes, for the tests of who our listeners serve and who can hold a file:
// forked children that switch to the user "nobody". Switching needs root (CI
// runs as root); a test that cannot switch fails, it does not skip.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

struct OtherUserAnswer {
    bool switched = false;   // the child ran as "nobody"
    bool connected = false;
    bool closed = false;     // the server closed (or reset) the connection within 5 s
    std::string received;    // every byte before the close
};

// Connects to 127.0.0.1:`port` as "nobody", sends `request` and reads until the server closes.
OtherUserAnswer request_as_other_user(std::uint16_t port, std::string_view request);

// A listener of "nobody" on a free loopback port that answers every
// connection with `reply` and closes it; killed when dropped.
class OtherUserListener {
public:
    explicit OtherUserListener(std::string_view reply);
    ~OtherUserListener();
    OtherUserListener(const OtherUserListener&) = delete;
    OtherUserListener& operator=(const OtherUserListener&) = delete;

    bool switched() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// A process of "nobody" that opened a file for reading and keeps the descriptor until dropped,
// as a local user can keep one opened while the file was open to all.
class OtherUserOpenFile {
public:
    explicit OtherUserOpenFile(const std::filesystem::path& path);
    ~OtherUserOpenFile();
    OtherUserOpenFile(const OtherUserOpenFile&) = delete;
    OtherUserOpenFile& operator=(const OtherUserOpenFile&) = delete;

    bool opened() const { return opened_; }
    pid_t pid() const { return pid_; }
    // Has it flock that descriptor (exclusive, without waiting); whether it could.
    bool lock();

private:
    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    bool opened_ = false;
};

// The uid of "nobody".
uid_t other_uid();

}  // namespace testsupport
