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

// A flock taken by a process that handed its descriptor to a child and exited, as a killed
// `flock -x <file> sleep` leaves its `sleep` holding the lock: /proc/locks still names the locker.
// Taken as "nobody", or as this process's own user; the child lets go and ends when this is dropped.
class HandedOnLock {
public:
    HandedOnLock(const std::filesystem::path& path, bool as_other_user);
    ~HandedOnLock();
    HandedOnLock(const HandedOnLock&) = delete;
    HandedOnLock& operator=(const HandedOnLock&) = delete;

    // The child holds the lock, and the locker is gone.
    bool held() const { return held_; }
    pid_t locker() const { return locker_; }

private:
    pid_t locker_ = -1;
    int release_ = -1;  // its close ends the child
    int ended_ = -1;    // reads to its end once the child ended
    bool held_ = false;
};

// The uid of "nobody".
uid_t other_uid();

}  // namespace testsupport
