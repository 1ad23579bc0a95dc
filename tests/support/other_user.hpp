#pragma once

// Another local user's processes, for the tests of who our listeners serve:
// forked children that switch to the user "nobody". Switching needs root (CI
// runs as root); a test that cannot switch fails, it does not skip.

#include <sys/types.h>

#include <cstdint>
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

// The uid of "nobody".
uid_t other_uid();

}  // namespace testsupport
