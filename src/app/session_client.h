// Orvel in a session: the NSM protocol (OSC over UDP, with liblo) that
// session managers speak. When NSM_URL is set, start-up announces the
// program to the manager and waits for its open, which says where the
// session keeps Orvel's files and under which name Orvel runs in it; the
// program then registers its JACK client under that name, reads and writes
// its settings in the session (never in ~/.config) and shows the session's
// name in its window. A save from the manager writes the settings; a quit
// is SIGTERM, which closes the window as its close button does.
//
// The settings are written when the session is saved and only then: a
// session closed without saving keeps what it had.
//
// The manager's messages are read on the toolkit's thread, from its event
// loop (a socket notifier); nothing of this runs on any other thread.
#pragma once

#include <lo/lo.h>

#include <QSocketNotifier>
#include <QString>

#include <chrono>
#include <memory>
#include <string>

class OrvMainWindow;

// How long start-up waits for the manager to answer the announce and send
// its open: a manager answers at once, but may be busy starting a session.
constexpr std::chrono::milliseconds SESSION_ANSWER_LIMIT{5000};

// What the manager's open says.
struct SessionPlace {
    std::string path;          // the prefix of Orvel's files in the session: a folder of ours
    std::string session_name;  // the session's name, as the manager shows it
    std::string client_id;     // Orvel's id in the session, and so its JACK client's name
};

class SessionClient {
public:
    // The client for NSM_URL, its OSC port open; null without NSM_URL, and
    // (said on stderr) when the URL cannot be used or no port opened.
    // executable is how the program was started (argv[0]): the manager
    // starts it under that name again. Main thread.
    static std::unique_ptr<SessionClient> from_environment(const char *executable);
    ~SessionClient();
    SessionClient(const SessionClient &) = delete;
    SessionClient &operator=(const SessionClient &) = delete;

    // Announce Orvel and wait, up to limit, for the manager's open, and make
    // the session's folder for it. False, said on stderr, when the manager
    // refused, did not answer or the folder cannot be made: the program
    // then runs on its own, as without NSM_URL. Main thread, once.
    bool join(std::chrono::milliseconds limit);

    const SessionPlace &place() const { return place_; }
    // The settings file in the session's folder: the same file the desktop
    // program keeps in ~/.config.
    QString settings_file() const;

    // After join() and after start-up put the session's settings into the
    // window: answer the open, put the session's name in the window's title
    // and from now on answer the manager on the toolkit's event loop (save
    // writes the window's settings to settings_file()). The window must
    // outlive this client. Main thread, once.
    void serve(OrvMainWindow &window);

private:
    SessionClient(lo_address manager, lo_server server, std::string executable);

    void reply(const char *path, const char *message);
    void error(const char *path, int code, const char *message);
    void read_messages();

    static int on_announce_reply(const char *path, const char *types, lo_arg **argv, int argc, lo_message message,
                                 void *self);
    static int on_error(const char *path, const char *types, lo_arg **argv, int argc, lo_message message, void *self);
    static int on_open(const char *path, const char *types, lo_arg **argv, int argc, lo_message message, void *self);
    static int on_save(const char *path, const char *types, lo_arg **argv, int argc, lo_message message, void *self);

    lo_address manager_;                        // where NSM_URL points
    lo_server server_;                          // our UDP port; the manager answers to it
    const std::string executable_;              // announced, as the manager starts us again
    SessionPlace place_;
    std::string manager_name_;                  // as its answer to the announce says
    bool opened_ = false;                       // the open has come
    bool refused_ = false;                      // the manager answered the announce with an error
    std::string refusal_;                       // its words
    OrvMainWindow *window_ = nullptr;           // set by serve(): saves write its settings
    std::unique_ptr<QSocketNotifier> notifier_; // set by serve(): the manager's messages on the event loop
};
