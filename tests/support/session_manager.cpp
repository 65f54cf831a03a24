/*
 * Implements the manager side with liblo: a UDP server passes every message to on_message, which
 * appends it to the inbox, and take polls that server until a wanted message is there. Messages to
 * the program go out from the server's own socket to the address taken from its announce, so
 * welcome, refuse, open and save need an announce first. vanish frees both handles and nulls them,
 * so the destructor after an explicit vanish frees nothing.
 */
#include "support/session_manager.h"

#include <cstdint>
#include <cstring>

TestSessionManager::TestSessionManager()
{
    // No port given: the system picks a free one.
    server_ = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    // Null path and types match every message.
    if (server_ != nullptr)
        lo_server_add_method(server_, nullptr, nullptr, on_message, this);
}

TestSessionManager::~TestSessionManager()
{
    vanish();
}

std::string TestSessionManager::url() const
{
    return "osc.udp://127.0.0.1:" + std::to_string(lo_server_get_port(server_)) + "/";
}

bool TestSessionManager::take(const std::function<bool(const OscMessage &)> &wanted, OscMessage &found,
                              std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Oldest messages are checked first; each is taken at most once.
        for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
            if (wanted(*it)) {
                found = *it;
                inbox_.erase(it);
                return true;
            }
        }
        // The inbox is searched before the deadline is tested, so a message already received is
        // returned even with a zero limit.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Waits up to 50 ms; any message dispatched lands in inbox_ before the next scan.
        lo_server_recv_noblock(server_, 50);
    }
}

bool TestSessionManager::receive(const std::string &path, OscMessage &found, std::chrono::milliseconds limit)
{
    return take([&path](const OscMessage &m) { return m.path == path; }, found, limit);
}

bool TestSessionManager::answer(const std::string &to, OscMessage &found)
{
    return take([&to](const OscMessage &m) {
        return (m.path == "/reply" || m.path == "/error") && !m.args.empty() && m.args[0] == to;
    }, found, SESSION_ANSWER_WAIT);
}

void TestSessionManager::welcome()
{
    // Sent from server_, so the program's replies come back to the manager's port.
    lo_send_from(client_, server_, LO_TT_IMMEDIATE, "/reply", "ssss", "/nsm/server/announce", "Howdy", "Test manager",
                 ":server-control:");
}

void TestSessionManager::refuse()
{
    lo_send_from(client_, server_, LO_TT_IMMEDIATE, "/error", "sis", "/nsm/server/announce", -2, "Incompatible API");
}

void TestSessionManager::open(const std::string &path, const std::string &session_name, const std::string &client_id)
{
    lo_send_from(client_, server_, LO_TT_IMMEDIATE, "/nsm/client/open", "sss", path.c_str(), session_name.c_str(),
                 client_id.c_str());
}

void TestSessionManager::save()
{
    lo_send_from(client_, server_, LO_TT_IMMEDIATE, "/nsm/client/save", "");
}

void TestSessionManager::vanish()
{
    if (client_ != nullptr)
        lo_address_free(client_);
    if (server_ != nullptr)
        lo_server_free(server_);
    client_ = nullptr;
    server_ = nullptr;
}

int TestSessionManager::on_message(const char *path, const char *types, lo_arg **argv, int argc, lo_message message,
                                   void *self)
{
    auto *manager = static_cast<TestSessionManager *>(self);
    OscMessage got{path, {}};
    for (int i = 0; i < argc; i++) {
        // OSC packs arguments on 4-byte boundaries, below lo_arg's own
        // alignment: they are read through their bytes.
        if (types[i] == 's') {
            // An 's' argument's bytes are its null-terminated text.
            got.args.emplace_back(reinterpret_cast<const char *>(argv[i]));
        } else if (types[i] == 'i') {
            std::int32_t value;
            std::memcpy(&value, argv[i], sizeof value);
            got.args.push_back(std::to_string(value));
        } else {
            got.args.emplace_back("?");
        }
    }
    // The program answers to the port it announced from.
    if (got.path == "/nsm/server/announce" && manager->client_ == nullptr) {
        const lo_address from = lo_message_get_source(message);
        manager->client_ = lo_address_new(lo_address_get_hostname(from), lo_address_get_port(from));
    }
    manager->inbox_.push_back(got);
    // In liblo, 0 marks the message handled.
    return 0;
}
