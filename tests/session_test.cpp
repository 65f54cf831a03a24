// Orvel under a session manager: a small manager of the test's own speaks
// the NSM protocol over UDP on 127.0.0.1 (announce, open, save, and a
// manager that refuses, says nothing or goes away), and the real program
// runs against it on a private JACK server, with a configuration directory
// of the test's own that a session must leave alone.
#include "app/session_client.h"
#include "app/startup.h"
#include "support/background_program.h"
#include "support/jack_server.h"
#include "support/program_rig.h"
#include "support/session_manager.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string PROGRAM = ORVEL_BINARY;
const char SESSION_NAME[] = "Test Song";
const char CLIENT_ID[] = "orvel.nTEST";

// A configuration directory and a session root of the test's own.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/orvel-session-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        std::filesystem::create_directories(config());
        ASSERT_TRUE(manager_.ok());
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::string config() const { return root_ + "/config"; }
    std::string client_path() const { return root_ + "/sessions/" + SESSION_NAME + "/Orvel." + CLIENT_ID; }
    std::string session_file() const { return client_path() + "/orvel.ini"; }
    std::vector<std::string> env() const { return {"XDG_CONFIG_HOME=" + config(), "NSM_URL=" + manager_.url()}; }

    // The announce Orvel makes, checked field by field.
    void expect_announce(pid_t pid)
    {
        OscMessage announce;
        ASSERT_TRUE(manager_.receive("/nsm/server/announce", announce));
        const std::vector<std::string> expected = {"Orvel", "", "orvel", "1", "2", std::to_string(pid)};
        EXPECT_EQ(announce.args, expected);
    }

    // The program announces itself and is opened in the session; its
    // answer to the open in answer.
    void announce_and_open(pid_t pid, OscMessage &answer)
    {
        expect_announce(pid);
        manager_.welcome();
        manager_.open(client_path(), SESSION_NAME, CLIENT_ID);
        ASSERT_TRUE(manager_.answer("/nsm/client/open", answer));
    }

    std::string root_;
    TestSessionManager manager_;
};

bool has_ports(const JackPeer &peer, const std::string &client)
{
    return !peer.ports_with_prefix(client + ":").empty();
}

TEST_F(Session, OpensSavesAndQuitsInTheSessionsFolder)
{
    JackServer server;
    ASSERT_TRUE(server.running());
    // A session opened before: its settings are what Orvel starts from.
    std::filesystem::create_directories(client_path());
    {
        QSettings kept(QString::fromStdString(session_file()), QSettings::IniFormat);
        kept.setValue("orvel/settings_format", 1);
        kept.setValue("spectrum/fine_tuning", -123);
    }
    BackgroundProgram orvel(PROGRAM, env());
    OscMessage answer;
    ASSERT_NO_FATAL_FAILURE(announce_and_open(orvel.pid(), answer)) << orvel.err();
    EXPECT_EQ(answer.path, "/reply");
    ASSERT_TRUE(orvel.says(std::string("in session \"") + SESSION_NAME + "\" of Test manager as " + CLIENT_ID))
        << orvel.err();
    ASSERT_TRUE(orvel.says("JACK 48000 Hz, 256 frames")) << orvel.err();

    JackPeer peer("session-test-peer");
    ASSERT_TRUE(peer.ok());
    EXPECT_TRUE(wait_for([&] { return has_ports(peer, CLIENT_ID); }, PROGRAM_LIMIT));
    EXPECT_FALSE(has_ports(peer, "orvel"));

    std::filesystem::remove(session_file());
    manager_.save();
    ASSERT_TRUE(manager_.answer("/nsm/client/save", answer)) << orvel.err();
    EXPECT_EQ(answer.path, "/reply") << orvel.err();
    {
        const QSettings kept(QString::fromStdString(session_file()), QSettings::IniFormat);
        EXPECT_EQ(kept.value("orvel/settings_format").toInt(), 1);
        EXPECT_EQ(kept.value("spectrum/fine_tuning").toInt(), -123);
    }

    // A session's quit is SIGTERM: the window's close, client off the server.
    kill(orvel.pid(), SIGTERM);
    EXPECT_EQ(orvel.exit_status(PROGRAM_LIMIT), 0) << orvel.err();
    EXPECT_TRUE(wait_for([&] { return !has_ports(peer, CLIENT_ID); }, PROGRAM_LIMIT));
    EXPECT_TRUE(std::filesystem::is_empty(config())) << "the user's configuration was written";
    EXPECT_EQ(orvel.err().find("cannot"), std::string::npos) << orvel.err();
}

TEST_F(Session, ManagerThatGoesAwayLeavesOrvelRunningAndQuitWritesNothing)
{
    JackServer server;
    ASSERT_TRUE(server.running());
    BackgroundProgram orvel(PROGRAM, env());
    OscMessage answer;
    ASSERT_NO_FATAL_FAILURE(announce_and_open(orvel.pid(), answer)) << orvel.err();
    ASSERT_TRUE(orvel.says("JACK 48000 Hz, 256 frames")) << orvel.err();
    manager_.vanish();

    JackPeer peer("session-test-peer");
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(wait_for([&] { return has_ports(peer, CLIENT_ID); }, PROGRAM_LIMIT));
    kill(orvel.pid(), SIGTERM);
    EXPECT_EQ(orvel.exit_status(PROGRAM_LIMIT), 0) << orvel.err();
    EXPECT_TRUE(wait_for([&] { return !has_ports(peer, CLIENT_ID); }, PROGRAM_LIMIT));
    // Nothing was saved: the session keeps what it had, the user's own
    // configuration is not touched.
    EXPECT_TRUE(std::filesystem::is_directory(client_path()));
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    EXPECT_TRUE(std::filesystem::is_empty(config()));
}

struct NoSessionCase {
    const char *what;
    bool refuse;       // the manager answers the announce with an error; else it goes away without a word
    const char *says;  // Orvel's line on stderr
};

TEST_F(Session, WithoutAManagerOrvelRunsOnItsOwn)
{
    const NoSessionCase cases[] = {
        {"refused", true, "the session manager refused Orvel (Incompatible API); running on its own"},
        {"gone before the open", false, "no session manager answered at NSM_URL; running on its own"},
    };
    JackServer server;
    ASSERT_TRUE(server.running());
    JackPeer peer("session-test-peer");
    ASSERT_TRUE(peer.ok());
    for (const NoSessionCase &c : cases) {
        SCOPED_TRACE(c.what);
        TestSessionManager manager;
        ASSERT_TRUE(manager.ok());
        BackgroundProgram orvel(PROGRAM, {"XDG_CONFIG_HOME=" + config(), "NSM_URL=" + manager.url()});
        OscMessage announce;
        ASSERT_TRUE(manager.receive("/nsm/server/announce", announce));
        if (c.refuse)
            manager.refuse();
        else
            manager.vanish();
        ASSERT_TRUE(orvel.says(c.says)) << orvel.err();
        ASSERT_TRUE(orvel.says("JACK 48000 Hz, 256 frames")) << orvel.err();
        EXPECT_TRUE(wait_for([&] { return has_ports(peer, "orvel"); }, PROGRAM_LIMIT));
        // On its own, the close keeps the settings where the desktop keeps them.
        kill(orvel.pid(), SIGTERM);
        EXPECT_EQ(orvel.exit_status(PROGRAM_LIMIT), 0) << orvel.err();
        EXPECT_TRUE(std::filesystem::exists(config() + "/orvel/orvel.ini"));
        std::filesystem::remove_all(config() + "/orvel");
        EXPECT_TRUE(wait_for([&] { return !has_ports(peer, "orvel"); }, PROGRAM_LIMIT));
    }
}

TEST_F(Session, WindowTitleNamesTheSession)
{
    EXPECT_EQ(window_title({}), QStringLiteral("Orvel v" ORVEL_VERSION));
    EXPECT_EQ(window_title(QStringLiteral("Test Song")), QStringLiteral("Orvel v" ORVEL_VERSION " - Test Song"));

    // In the program's own objects: the client joins the manager, which
    // runs on a thread of the test's, and serve() names the session.
    ProgramRig rig(16000);
    setenv("NSM_URL", manager_.url().c_str(), 1);
    const std::unique_ptr<SessionClient> client = SessionClient::from_environment("/usr/bin/orvel");
    unsetenv("NSM_URL");
    ASSERT_NE(client, nullptr);
    std::thread manager([this] {
        OscMessage announce;
        if (manager_.receive("/nsm/server/announce", announce)) {
            manager_.welcome();
            manager_.open(client_path(), SESSION_NAME, CLIENT_ID);
        }
    });
    const bool joined = client->join(SESSION_ANSWER_WAIT);
    manager.join();
    ASSERT_TRUE(joined);
    EXPECT_EQ(client->place().client_id, CLIENT_ID);
    EXPECT_EQ(client->settings_file().toStdString(), session_file());
    EXPECT_TRUE(std::filesystem::is_directory(client_path()));
    client->serve(*rig.program->window);
    EXPECT_EQ(rig.program->window->windowTitle(), window_title(QStringLiteral("Test Song")));
}

}  // namespace
