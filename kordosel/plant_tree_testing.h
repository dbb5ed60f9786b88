// Test support: a throw-away installation tree (set/, comm/, dosel/) under a
// temporary directory, and running the dosel program inside it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kordosel::testing {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class PlantTree {
 public:
  PlantTree() {
    char tmpl[] = "/tmp/dosel-plant-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* d : {"set", "comm", "dosel"}) fs::create_directories(root_ / d);
  }
  ~PlantTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  PlantTree(const PlantTree&) = delete;
  PlantTree& operator=(const PlantTree&) = delete;

  const fs::path& root() const { return root_; }
  fs::path path(const std::string& rel) const { return root_ / rel; }
  // The working directory dosel runs in, directly under the installation root.
  fs::path workdir() const { return root_ / "dosel"; }

  void write(const std::string& rel, const std::string& bytes) const {
    fs::create_directories(path(rel).parent_path());
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& rel) const { return fs::exists(path(rel)); }
  // Temporary files a rewrite of `rel` left beside it (its name and "_"...).
  std::vector<std::string> temporary_files(const std::string& rel) const {
    std::vector<std::string> out;
    const std::string prefix = path(rel).filename().string() + "_";
    for (const auto& e : fs::directory_iterator(path(rel).parent_path())) {
      if (e.path().filename().string().rfind(prefix, 0) == 0) {
        out.push_back(e.path().filename().string());
      }
    }
    return out;
  }

  // A small legacy plant: aggregate silos 1 and 2 into bin 1, cement silo 1
  // into bin 2; a catalogue with one material of each type; one placement.
  void make_legacy_plant() const {
    write("set/base.ini",
          "[BinaryOutput_Signals]\r\nO_AGG1intoBin1=1\r\nO_AGG2intoBin1=2\r\n"
          "O_CEM1intoBin2=3\r\nO_CEM1intoBin1=x\r\n");
    write("comm/material.ini",
          "[Aggregate1]\r\nName=0/4\r\nLongName=Pisek 0/4\r\n\r\n"
          "[Cement1]\r\nName=CEM I\r\nLongName=CEM I 42,5 R\r\n");
    write("comm/placemnt.ini",
          "[AggregateSilo1]\r\nName=0/4\r\nLongName=Pisek 0/4\r\nType=Aggregate\r\n"
          "Silo_Minor=\r\nSubstitution=0\r\n");
  }

  // Runs the program and keeps a quit file in its working directory from its
  // first log line on, until it ends: the way an operator's script stops it.
  RunResult run_until_quit(
      const std::string& exe, const std::vector<std::string>& args,
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    const fs::path quit = workdir() / "quit";
    return run(exe, args, timeout, [&](const std::string& err) {
      if (err.find("starting dosel") != std::string::npos && !fs::exists(quit)) {
        std::ofstream(quit) << "";
      }
    });
  }

  // Runs the program with `args` in the working directory; gives up after
  // `timeout` (the child is killed and the status is -1). `while_running` is
  // called every 50 ms with the standard error so far; running_pid() names
  // the child meanwhile.
  RunResult run(const std::string& exe, const std::vector<std::string>& args,
                std::chrono::milliseconds timeout = std::chrono::seconds(20),
                const std::function<void(const std::string&)>& while_running = {}) const {
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      ::close(out_pipe[0]);
      ::close(err_pipe[0]);
      if (::chdir(workdir().c_str()) != 0) ::_exit(127);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(exe.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    running_pid_ = pid;
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    RunResult r;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
      pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
      ::poll(fds, 2, 50);
      char buf[4096];
      if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
        if (n <= 0)
          out_open = false;
        else
          r.out.append(buf, static_cast<size_t>(n));
      }
      if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
        if (n <= 0)
          err_open = false;
        else
          r.err.append(buf, static_cast<size_t>(n));
      }
      if (while_running) while_running(r.err);
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        break;
      }
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    running_pid_ = -1;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  pid_t running_pid() const { return running_pid_; }

 private:
  fs::path root_;
  mutable pid_t running_pid_ = -1;
};

}  // namespace kordosel::testing
