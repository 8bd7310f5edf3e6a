#pragma once

// A program the tests start and watch: its arguments, extra environment, standard output into a pipe
// or a file, standard error into a pipe, and the folder it starts in (the test's own unless given). finish() reads both until the program ends or the deadline
// passes (then it is killed), and gives its exit status and what it wrote.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tooltest {

// The lines of a program's output, without their line ends.
inline std::vector<std::string> linesOf(const std::string& p_text) {
    std::vector<std::string> lines;
    std::istringstream in(p_text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct Finished {
    bool timedOut = false;
    int exitCode = -1; // -1 when it did not exit by itself (killed by a signal, or at the deadline)
    std::string out;   // empty when standard output went to a file
    std::string err;
};

class Process {
public:
    Process(const std::vector<std::string>& p_arguments,
            const std::map<std::string, std::string>& p_environment,
            const std::optional<std::string>& p_outputFile = std::nullopt,
            const std::optional<std::string>& p_folder = std::nullopt) {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if ((!p_outputFile && pipe2(out, O_CLOEXEC) != 0) || pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (p_outputFile) {
            posix_spawn_file_actions_addopen(&actions, 1, p_outputFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        } else {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        }
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (p_folder) {
            posix_spawn_file_actions_addchdir_np(&actions, p_folder->c_str());
        }

        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (p_environment.count(text.substr(0, text.find('='))) == 0) {
                environment.push_back(text);
            }
        }
        for (const auto& [name, value] : p_environment) {
            environment.push_back(name + "=" + value);
        }
        std::vector<char*> argv;
        for (const std::string& argument : p_arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);

        // The child starts with no signal held, whatever the test's threads hold.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        const int failed = posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (!p_outputFile) {
            close(out[1]);
            m_out = out[0];
        }
        close(err[1]);
        m_err = err[0];
        if (failed != 0) {
            throw std::runtime_error("cannot start " + p_arguments[0] + ": " + std::strerror(failed));
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        closeAll();
    }

    void signal(int p_signal) const { kill(m_pid, p_signal); }
    // Stops reading the program's standard output, as a reader that goes away does (`| head`).
    void closeOutput() {
        if (m_out >= 0) {
            close(m_out);
            m_out = -1;
        }
    }

    // Reads what the program writes until p_text is in its standard error (p_onError) or output, the
    // program closes that stream, or the deadline passes; true when the text came.
    bool waitFor(const std::string& p_text, bool p_onError, std::chrono::milliseconds p_deadline) {
        const auto deadline = std::chrono::steady_clock::now() + p_deadline;
        const std::string& text = p_onError ? m_errText : m_outText;
        const int& descriptor = p_onError ? m_err : m_out;
        while (text.find(p_text) == std::string::npos) {
            if (descriptor < 0 || !readSome(deadline)) {
                return false;
            }
        }
        return true;
    }
    const std::string& output() const { return m_outText; }

    Finished finish(std::chrono::milliseconds p_deadline) {
        Finished result;
        const auto deadline = std::chrono::steady_clock::now() + p_deadline;
        while (m_out >= 0 || m_err >= 0) {
            if (!readSome(deadline)) {
                result.timedOut = true;
                kill(m_pid, SIGKILL);
                break;
            }
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        closeAll();
        if (!result.timedOut && WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        }
        result.out = m_outText;
        result.err = m_errText;
        return result;
    }

private:
    // One wait for either stream, then what is there; false at the deadline.
    bool readSome(std::chrono::steady_clock::time_point p_deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            p_deadline - std::chrono::steady_clock::now());
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) == 0) {
            return false;
        }
        drain(fds[0], m_out, m_outText);
        drain(fds[1], m_err, m_errText);
        return true;
    }

    static void drain(const pollfd& p_ready, int& p_descriptor, std::string& p_text) {
        if (p_descriptor < 0 || p_ready.revents == 0) {
            return;
        }
        char buffer[4096];
        const ssize_t n = read(p_descriptor, buffer, sizeof buffer);
        if (n <= 0) {
            close(p_descriptor);
            p_descriptor = -1;
            return;
        }
        p_text.append(buffer, static_cast<std::size_t>(n));
    }

    void closeAll() {
        for (int* descriptor : {&m_out, &m_err}) {
            if (*descriptor >= 0) {
                close(*descriptor);
                *descriptor = -1;
            }
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outText;
    std::string m_errText;
};

// Runs a program to its end (or the deadline).
inline Finished run(const std::vector<std::string>& p_arguments,
                    const std::map<std::string, std::string>& p_environment,
                    std::chrono::milliseconds p_deadline = std::chrono::seconds(20),
                    const std::optional<std::string>& p_folder = std::nullopt) {
    return Process(p_arguments, p_environment, std::nullopt, p_folder).finish(p_deadline);
}

} // namespace tooltest
