// A JACK server of the test's own (jackd -d dummy, under a name of its own), and an ALSA
// configuration naming ALSA's jack plugin, for device tests that play through the plugin.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/MmeTestSupport.h"

namespace mmetest {

// jackd -d dummy at 48 kHz with 256-frame periods; stopped (or paused) by its PID only.
class JackServer {
public:
    JackServer()
        : m_name("harmolith_" + std::to_string(getpid()) + "_" + std::to_string(s_count++)),
          m_server("JACK_DEFAULT_SERVER", m_name),
          m_reservation("JACK_NO_AUDIO_RESERVATION", "1")
    {
        // On a loaded machine a server now and then never comes up (while many others start and
        // stop beside it): it is stopped and started again.
        for (int attempt = 0; attempt < 3 && !m_up; ++attempt) {
            if (m_pid > 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
            m_pid = fork();
            if (m_pid == 0) {
                // Its chatter would only clutter the test's output.
                if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
                    _exit(126);
                execlp("jackd", "jackd", "-n", m_name.c_str(), "-d", "dummy", "-r", "48000", "-p", "256",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            const std::string wait = "jack_wait -w -t 40 -s " + m_name + " > /dev/null 2>&1";
            m_up = m_pid > 0 && std::system(wait.c_str()) == 0;
        }
    }
    ~JackServer() { Stop(); }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    bool Up() const { return m_up; }
    // SIGSTOP: the server hangs with its clients connected, as a stalled server does.
    void Pause()
    {
        if (m_pid > 0 && !m_paused)
            m_paused = kill(m_pid, SIGSTOP) == 0;
    }
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            if (m_paused)
                kill(m_pid, SIGCONT);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            m_paused = false;
        }
    }

private:
    static inline int s_count = 0;
    std::string m_name;
    ScopedEnv m_server, m_reservation;
    pid_t m_pid = -1;
    bool m_up = false;
    bool m_paused = false;
};

} // namespace mmetest
