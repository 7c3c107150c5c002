#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/temp_folder.h"

extern char** environ;

namespace indir {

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

 private:
  TempFolder folder_{"indir-server"};
  pid_t pid_ = 0;
  int input_ = -1;
  int port_ = 0;
};

/// Starts a server for a whole test suite (delete it in TearDownTestSuite). Returns nullptr and
/// says why in `failure` when it does not start, so each test can fail with that reason.
inline LoopbackServer* start_suite_server(const std::string& script_name, std::string& failure) {
  // A proxy from the environment must not stand between the tests and the loopback server.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  try {
    return new LoopbackServer(script_name);
  } catch (const std::exception& e) {
    failure = e.what();
    return nullptr;
  }
}

}  // namespace indir
