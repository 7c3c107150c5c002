#pragma once

// Test servers (Python scripts beside this header) on loopback ports. On POSIX systems a test
// starts its own; a Windows test binary runs under wine, which cannot start the host's python
// with pipes, so tests/support/with_test_server.py starts the server outside and names it in the
// environment.

#ifdef _WIN32
#include <sstream>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/temp_folder.h"

namespace indir {

#ifdef _WIN32

/// A server with_test_server.py started for the whole test run, as INDIR_TEST_SERVER names it:
/// "script port closed-port folder" for each, joined by ";". Host names, not addresses: wine
/// matches no IP address in a certificate.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::string& script_name) {
    const char* given = std::getenv("INDIR_TEST_SERVER");
    std::istringstream servers(given ? given : "");
    for (std::string entry; std::getline(servers, entry, ';');) {
      std::istringstream in(entry);
      std::string script;
      in >> script >> port_ >> closed_port_ >> std::ws;
      std::getline(in, folder_);
      if (script == script_name) return;
    }
    throw std::runtime_error("no " + script_name + " running: run the tests through " +
                             "tests/support/with_test_server.py " + script_name);
  }

  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
  }
  std::string ca_file() const { return folder_ + "\\ca.pem"; }
  /// The server's own folder, which the script describes.
  std::filesystem::path folder() const { return folder_; }
  int closed_port() const { return closed_port_; }

 private:
  int port_ = 0;
  int closed_port_ = 0;
  std::string folder_;
};

#else

/// A test server script from tests/ on an ephemeral loopback port, with its own throwaway CA.
/// The script is given a fresh folder, prints its port and exits when its input closes.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::string& script_name) {
    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / script_name).string();
    const std::string folder = folder_.path().string();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(folder.c_str()), nullptr};
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    input_ = input[1];  // the server exits when this closes, even if we crash
    FILE* out = fdopen(output[0], "r");
    char line[32] = {};
    const bool read = out && std::fgets(line, sizeof line, out);
    if (out) std::fclose(out);
    if (spawned != 0 || !read) throw std::runtime_error("test server did not start");
    port_ = std::atoi(line);
  }

  ~LoopbackServer() {
    close(input_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string ca_file() const { return (folder_ / "ca.pem").string(); }
  /// The server's own folder, which the script describes.
  const std::filesystem::path& folder() const { return folder_.path(); }

  /// A loopback port that takes connections and never says a word: a TLS handshake with it
  /// never ends. Lives as long as the object.
  class SilentPort {
   public:
    SilentPort() {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof address;
      bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
      listen(fd_, 8);  // the system completes the connection; nobody ever accepts it
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
      port_ = ntohs(address.sin_port);
    }
    ~SilentPort() { close(fd_); }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    int port() const { return port_; }

   private:
    int fd_ = -1;
    int port_ = 0;
  };

  /// A loopback port nothing listens on.
  static int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
  }

 private:
  TempFolder folder_{"indir-server"};
  pid_t pid_ = 0;
  int input_ = -1;
  int port_ = 0;
};

#endif

/// Starts a server for a whole test suite (delete it in TearDownTestSuite). Returns nullptr and
/// says why in `failure` when it does not start, so each test can fail with that reason.
inline LoopbackServer* start_suite_server(const std::string& script_name, std::string& failure) {
#ifndef _WIN32
  // A proxy from the environment must not stand between the tests and the loopback server.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
#endif
  try {
    return new LoopbackServer(script_name);
  } catch (const std::exception& e) {
    failure = e.what();
    return nullptr;
  }
}

}  // namespace indir
