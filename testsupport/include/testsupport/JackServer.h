// A JACK server of the test's own (jackd -d dummy, under a name of its own), and an ALSA
// configuration naming ALSA's jack plugin, for device tests that play through the plugin.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/MmeTestSupport.h"

namespace mmetest {

// jackd -d dummy at 48 kHz with 256-frame periods; stopped (or paused) by its PID only.
//
// JACK keeps a machine-wide table of eight server names and frees an entry only when the
// server ends cleanly or when a later server of the same name finds its owner gone. Unique
// names would leave a killed server's entry for good and fill the table, so servers are named
// from a fixed set of slots, each held by a lock for the server's life (the lock goes with its
// process, however that ends, so the next test reclaims the name), and a server ends with the
// test that started it.
class JackServer {
public:
    JackServer() : m_name(TakeSlot(m_lock)), m_server("JACK_DEFAULT_SERVER", m_name), m_reservation("JACK_NO_AUDIO_RESERVATION", "1")
    {
        // On a loaded machine a server now and then never comes up (while many others start and
        // stop beside it): it is stopped and started again.
        for (int attempt = 0; attempt < 3 && !m_up && m_lock >= 0; ++attempt) {
            if (m_pid > 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
            const pid_t parent = getpid();
            m_pid = fork();
            if (m_pid == 0) {
                // A test that dies without its destructor still ends its server, which then
                // gives its name back.
                if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
                    _exit(125);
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
    ~JackServer()
    {
        Stop();
        if (m_lock >= 0)
            close(m_lock);
    }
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
    // The first free slot's name, its lock in `lock`; waits up to two minutes while every slot is
    // taken (lock -1 and no server then).
    static std::string TakeSlot(int& lock)
    {
        for (int round = 0; round < 1200; ++round) {
            for (int slot = 0; slot < kSlots; ++slot) {
                const std::string path = "/tmp/harmolith-jack-slot-" + std::to_string(slot) + ".lock";
                lock = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0)
                    return "harmolith_test_" + std::to_string(slot);
                if (lock >= 0)
                    close(lock);
            }
            usleep(100000);
        }
        lock = -1;
        return "harmolith_test_none";
    }

    // Below JACK's eight, so a server of the user's own still finds an entry.
    static constexpr int kSlots = 6;
    int m_lock = -1;
    std::string m_name;
    ScopedEnv m_server, m_reservation;
    pid_t m_pid = -1;
    bool m_up = false;
    bool m_paused = false;
};

} // namespace mmetest
