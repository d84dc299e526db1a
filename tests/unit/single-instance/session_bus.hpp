/*
 * Starts a private dbus-daemon for each test, reads its address from the first line it prints, and
 * exports that as DBUS_SESSION_BUS_ADDRESS so that this process and every child it spawns join
 * that bus; TearDown kills and reaps the daemon.
 */
#pragma once
// A private session bus per test: a real dbus-daemon, its address in DBUS_SESSION_BUS_ADDRESS.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

namespace shell::testing {

class SessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    daemon_ = g_subprocess_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                               &error, "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
    ASSERT_NE(daemon_, nullptr) << error->message;
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    // Blocks until the daemon has printed its address, which --print-address=1 writes to standard
    // output.
    gchar* address = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
    g_object_unref(out);
    ASSERT_NE(address, nullptr) << (error ? error->message : "dbus-daemon printed no address");
    address_ = address;
    g_free(address);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
  }

  void TearDown() override {
    // daemon_ stays null when the spawn in SetUp failed.
    if (!daemon_) return;
    g_subprocess_force_exit(daemon_);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
  }

  // A connection of the test's own, as another program on the bus would have.
  GDBusConnection* connect() const {
    // The caller owns the returned connection and must unref it.
    return g_dbus_connection_new_for_address_sync(address_.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
  }

  std::string address_;

 private:
  GSubprocess* daemon_ = nullptr;
};

}  // namespace shell::testing
