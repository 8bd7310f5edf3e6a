#pragma once

// A program the tests start and watch: its arguments, extra environment, standard output into a pipe
// or a file, standard error into a pipe. finish() reads both until the program ends or the deadline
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
inline std::vector<std::string> linesOf(const std::string& aText) {
    std::vector<std::string> lines;
    std::istringstream in(aText);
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
    Process(const std::vector<std::string>& aArguments,
            const std::map<std::string, std::string>& aEnvironment,
            const std::optional<std::string>& aOutputFile = std::nullopt) {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if ((!aOutputFile && pipe2(out, O_CLOEXEC) != 0) || pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (aOutputFile) {
            posix_spawn_file_actions_addopen(&actions, 1, aOutputFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        } else {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        }
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);

        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (aEnvironment.count(text.substr(0, text.find('='))) == 0) {
                environment.push_back(text);
            }
        }
        for (const auto& [name, value] : aEnvironment) {
            environment.push_back(name + "=" + value);
        }
        std::vector<char*> argv;
        for (const std::string& argument : aArguments) {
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
        if (!aOutputFile) {
            close(out[1]);
            m_out = out[0];
        }
        close(err[1]);
        m_err = err[0];
        if (failed != 0) {
            throw std::runtime_error("cannot start " + aArguments[0] + ": " + std::strerror(failed));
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

    void signal(int aSignal) const { kill(m_pid, aSignal); }
    // Stops reading the program's standard output, as a reader that goes away does (`| head`).
    void closeOutput() {
        if (m_out >= 0) {
            close(m_out);
            m_out = -1;
        }
    }

    // Reads what the program writes until aText is in its standard error (aOnError) or output, the
    // program closes that stream, or the deadline passes; true when the text came.
    bool waitFor(const std::string& aText, bool aOnError, std::chrono::milliseconds aDeadline) {
        const auto deadline = std::chrono::steady_clock::now() + aDeadline;
        const std::string& text = aOnError ? m_errText : m_outText;
        const int& descriptor = aOnError ? m_err : m_out;
        while (text.find(aText) == std::string::npos) {
            if (descriptor < 0 || !readSome(deadline)) {
                return false;
            }
        }
        return true;
    }
    const std::string& output() const { return m_outText; }

    Finished finish(std::chrono::milliseconds aDeadline) {
        Finished result;
        const auto deadline = std::chrono::steady_clock::now() + aDeadline;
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
    bool readSome(std::chrono::steady_clock::time_point aDeadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            aDeadline - std::chrono::steady_clock::now());
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) == 0) {
            return false;
        }
        drain(fds[0], m_out, m_outText);
        drain(fds[1], m_err, m_errText);
        return true;
    }

    static void drain(const pollfd& aReady, int& aDescriptor, std::string& aText) {
        if (aDescriptor < 0 || aReady.revents == 0) {
            return;
        }
        char buffer[4096];
        const ssize_t n = read(aDescriptor, buffer, sizeof buffer);
        if (n <= 0) {
            close(aDescriptor);
            aDescriptor = -1;
            return;
        }
        aText.append(buffer, static_cast<std::size_t>(n));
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
inline Finished run(const std::vector<std::string>& aArguments,
                    const std::map<std::string, std::string>& aEnvironment,
                    std::chrono::milliseconds aDeadline = std::chrono::seconds(20)) {
    return Process(aArguments, aEnvironment).finish(aDeadline);
}

} // namespace tooltest
