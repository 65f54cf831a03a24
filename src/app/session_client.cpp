/*
 * Makes Orvel a client of an NSM session manager over liblo. from_environment reads NSM_URL and
 * opens a UDP port, and the constructor registers four OSC handlers on it. join sends the announce
 * and pumps the port until the open, an error or the deadline arrives. Only then may serve answer
 * the open and hand further reading to the toolkit's event loop. The handlers and join share the
 * flags opened_ and refused_, place_ and manager_name_; on_save needs window_, which only serve
 * sets.
 */
#include "app/session_client.h"

#include "ui/kept_settings.h"
#include "ui/main_window.h"

#include <unistd.h>

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *APPLICATION_NAME = "Orvel";
// None of the optional ones: no switching between sessions, no dirty
// flag, no hidden window.
constexpr const char *CAPABILITIES = "";
constexpr int API_MAJOR = 1;
constexpr int API_MINOR = 2;
constexpr int ERR_GENERAL = -1;  // the protocol's code for any failure
// Joined to the session's folder by settings_file(), as "<path>/orvel.ini".
constexpr const char *SETTINGS_FILE_NAME = "orvel.ini";

// liblo reports a failing socket here instead of printing in its own words.
void on_osc_error(int number, const char *message, const char *where)
{
    std::fprintf(stderr, "orvel: session: OSC error %d: %s%s%s\n", number, message != nullptr ? message : "",
                 where != nullptr ? " at " : "", where != nullptr ? where : "");
}

SessionClient *client_of(void *self)
{
    // self is the this the constructor gave to lo_server_add_method.
    return static_cast<SessionClient *>(self);
}

// OSC packs its arguments on 4-byte boundaries, below lo_arg's alignment:
// a string argument is read through its bytes, never as the union's member.
const char *osc_string(const lo_arg *arg)
{
    return reinterpret_cast<const char *>(arg);
}

}  // namespace

std::unique_ptr<SessionClient> SessionClient::from_environment(const char *executable)
{
    const char *url = std::getenv("NSM_URL");
    // An unset or empty NSM_URL means no session, without a word on stderr.
    if (url == nullptr || *url == '\0')
        return nullptr;
    lo_address manager = lo_address_new_from_url(url);
    if (manager == nullptr) {
        std::fprintf(stderr, "orvel: NSM_URL %s is no OSC address; running on its own\n", url);
        return nullptr;
    }
    // A null port lets liblo choose a free one; its failures go to on_osc_error.
    lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, on_osc_error);
    if (server == nullptr) {
        // Nothing owns the address yet, so it is freed here before giving up.
        lo_address_free(manager);
        std::fprintf(stderr, "orvel: no port for the session manager; running on its own\n");
        return nullptr;
    }
    const char *slash = executable != nullptr ? std::strrchr(executable, '/') : nullptr;
    // "/usr/bin/orvel" gives "orvel"; "orvel", with no slash, stays as it is; a null executable
    // also gives "orvel".
    const std::string name = slash != nullptr ? slash + 1 : (executable != nullptr ? executable : "orvel");
    return std::unique_ptr<SessionClient>(new SessionClient(manager, server, name));
}

SessionClient::SessionClient(lo_address manager, lo_server server, std::string executable)
    : manager_(manager), server_(server), executable_(std::move(executable))
{
    // A null type spec takes any arguments, so the reply and error handlers check the types
    // themselves; open must be three strings, save none.
    lo_server_add_method(server_, "/reply", nullptr, on_announce_reply, this);
    lo_server_add_method(server_, "/error", nullptr, on_error, this);
    lo_server_add_method(server_, "/nsm/client/open", "sss", on_open, this);
    lo_server_add_method(server_, "/nsm/client/save", "", on_save, this);
}

SessionClient::~SessionClient()
{
    // The notifier goes first, so the socket is no longer watched once liblo closes it.
    notifier_.reset();
    lo_server_free(server_);
    lo_address_free(manager_);
}

QString SessionClient::settings_file() const
{
    return QDir(QString::fromStdString(place_.path)).filePath(QLatin1String(SETTINGS_FILE_NAME));
}

bool SessionClient::join(std::chrono::milliseconds limit)
{
    // The arguments are name, capabilities, executable, API major, API minor and our process id.
    lo_send_from(manager_, server_, LO_TT_IMMEDIATE, "/nsm/server/announce", "sssiii", APPLICATION_NAME, CAPABILITIES,
                 executable_.c_str(), API_MAJOR, API_MINOR, static_cast<int>(getpid()));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!opened_ && !refused_) {
        // Each wait gets only the time left: with a limit of 5000 ms and 1200 ms already spent,
        // the next receive waits at most 3800 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // The handlers run inside this call and set opened_ or refused_, which ends the loop.
        lo_server_recv_noblock(server_, static_cast<int>(left.count()));
    }
    if (refused_) {
        std::fprintf(stderr, "orvel: the session manager refused Orvel (%s); running on its own\n", refusal_.c_str());
        return false;
    }
    if (!opened_) {
        std::fprintf(stderr, "orvel: no session manager answered at NSM_URL; running on its own\n");
        return false;
    }
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QString::fromStdString(place_.path))) {
        // The open is answered with an error here, because serve(), which would answer it, is
        // never reached.
        error("/nsm/client/open", ERR_GENERAL, "cannot make the session's folder for Orvel");
        std::fprintf(stderr, "orvel: cannot make %s; running on its own\n", place_.path.c_str());
        return false;
    }
    std::fprintf(stderr, "orvel: in session \"%s\" of %s as %s\n", place_.session_name.c_str(),
                 manager_name_.empty() ? "a session manager" : manager_name_.c_str(), place_.client_id.c_str());
    return true;
}

void SessionClient::serve(OrvMainWindow &window)
{
    window_ = &window;
    window.show_session(QString::fromStdString(place_.session_name));
    reply("/nsm/client/open", "Orvel is open");
    // Reading from here on happens when the toolkit sees liblo's socket readable, not in a loop of
    // ours.
    notifier_ = std::make_unique<QSocketNotifier>(lo_server_get_socket_fd(server_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { read_messages(); });
}

void SessionClient::read_messages()
{
    // A zero timeout takes only what is already waiting; the loop ends once nothing more is there.
    while (lo_server_recv_noblock(server_, 0) > 0) {
    }
}

void SessionClient::reply(const char *path, const char *message)
{
    lo_send_from(manager_, server_, LO_TT_IMMEDIATE, "/reply", "ss", path, message);
}

void SessionClient::error(const char *path, int code, const char *message)
{
    lo_send_from(manager_, server_, LO_TT_IMMEDIATE, "/error", "sis", path, code, message);
}

int SessionClient::on_announce_reply(const char *, const char *types, lo_arg **argv, int argc, lo_message, void *self)
{
    // /reply "/nsm/server/announce" message manager-name capabilities
    if (argc >= 3 && types[0] == 's' && types[2] == 's'
        && std::strcmp(osc_string(argv[0]), "/nsm/server/announce") == 0)
        client_of(self)->manager_name_ = osc_string(argv[2]);
    return 0;
}

int SessionClient::on_error(const char *, const char *types, lo_arg **argv, int argc, lo_message, void *self)
{
    // /error "/nsm/server/announce" code message
    if (argc >= 3 && types[0] == 's' && types[2] == 's'
        && std::strcmp(osc_string(argv[0]), "/nsm/server/announce") == 0) {
        client_of(self)->refused_ = true;
        client_of(self)->refusal_ = osc_string(argv[2]);
    }
    return 0;
}

int SessionClient::on_open(const char *, const char *, lo_arg **argv, int, lo_message, void *self)
{
    SessionClient *client = client_of(self);
    const std::string path = osc_string(argv[0]);
    // An open that comes after join() has finished: the same path is answered again as success,
    // and any other path is refused.
    if (client->opened_) {
        // Another session while running: the manager asks that only of a
        // client that announced it can switch, which Orvel did not.
        if (path == client->place_.path)
            client->reply("/nsm/client/open", "Orvel is open");
        else
            client->error("/nsm/client/open", ERR_GENERAL, "Orvel cannot switch sessions");
        return 0;
    }
    // The three strings are, in order, the path, the session's name and the client id.
    client->place_ = {path, osc_string(argv[1]), osc_string(argv[2])};
    client->opened_ = true;
    return 0;
}

int SessionClient::on_save(const char *, const char *, lo_arg **, int, lo_message, void *self)
{
    SessionClient *client = client_of(self);
    // A save before serve() has no window to read its settings from, so it is refused.
    if (client->window_ == nullptr) {
        client->error("/nsm/client/save", ERR_GENERAL, "Orvel is still starting");
        return 0;
    }
    if (keep_settings(*client->window_, client->settings_file()))
        client->reply("/nsm/client/save", "Orvel saved");
    else
        client->error("/nsm/client/save", ERR_GENERAL, "Orvel's settings cannot be written");
    return 0;
}
