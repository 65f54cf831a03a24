// A session manager of the tests' own: the manager's side of the NSM
// protocol over UDP on 127.0.0.1, enough to announce a program, open it in
// a session, save it, refuse it or go away under it. No thread of its own:
// every function reads or writes on the calling thread, one thread at a time.
#pragma once

#include <lo/lo.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Far longer than any program needs to answer, for a loaded machine.
constexpr std::chrono::milliseconds SESSION_ANSWER_WAIT{20000};

struct OscMessage {
    std::string path;               // the OSC path
    std::vector<std::string> args;  // every argument as text
};

class TestSessionManager {
public:
    TestSessionManager();   // its UDP port open on any free number
    ~TestSessionManager();  // vanish()es
    TestSessionManager(const TestSessionManager &) = delete;
    TestSessionManager &operator=(const TestSessionManager &) = delete;

    bool ok() const { return server_ != nullptr; }
    // What NSM_URL says for it.
    std::string url() const;

    // Reads messages until one with path has come (true, in found), or
    // limit passed (false).
    bool receive(const std::string &path, OscMessage &found, std::chrono::milliseconds limit = SESSION_ANSWER_WAIT);
    // The program's answer to one of the manager's messages: its /reply or
    // /error whose first argument names that message.
    bool answer(const std::string &to, OscMessage &found);

    // To the program that announced itself.
    void welcome();  // /reply to the announce, from "Test manager"
    void refuse();   // /error to the announce: an incompatible API
    void open(const std::string &path, const std::string &session_name, const std::string &client_id);
    void save();

    // The manager quits without a word: its port closes.
    void vanish();

private:
    // Reads messages until one that wanted accepts has come (true, taken
    // from the inbox into found), or limit passed (false).
    bool take(const std::function<bool(const OscMessage &)> &wanted, OscMessage &found,
              std::chrono::milliseconds limit);
    static int on_message(const char *path, const char *types, lo_arg **argv, int argc, lo_message message,
                          void *self);

    lo_server server_ = nullptr;
    lo_address client_ = nullptr;    // where the announce came from
    std::vector<OscMessage> inbox_;  // received, not yet taken
};
