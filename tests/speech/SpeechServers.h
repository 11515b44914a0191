#pragma once

// Stand-ins for speech-dispatcher on a Unix socket of their own, for the tests of Linux's speech
// worker (SpeechWorkerTests.cpp), and a scoped environment variable to point the worker at them.

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/** A speech server's socket, listening in a folder of its own. */
class SpeechServerSocket
{
public:
    SpeechServerSocket()
    {
        folder.createDirectory();
        path = folder.getChildFile ("speechd.sock").getFullPathName().toStdString();
        listener = socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        path.copy (address.sun_path, sizeof (address.sun_path) - 1);
        if (listener < 0 || bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || listen (listener, 4) != 0)
            throw std::runtime_error ("cannot listen on " + path);
    }

    ~SpeechServerSocket()
    {
        close (listener);
        folder.deleteRecursively();
    }

    std::string address() const { return "unix_socket:" + path; }

    /** The folder the socket is in, where nothing else is. */
    std::string folderPath() const { return folder.getFullPathName().toStdString(); }

protected:
    static bool readable (int fd, std::chrono::milliseconds limit)
    {
        pollfd p { fd, POLLIN, 0 };
        return poll (&p, 1, static_cast<int> (limit.count())) == 1;
    }

    int listener = -1;

private:
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-speech", "");
    std::string path;
};

/** A speech server that takes each connection and never answers: only the test reads from it. */
class SilentSpeechServer : public SpeechServerSocket
{
public:
    ~SilentSpeechServer()
    {
        for (int fd : clients)
            close (fd);
    }

    /** Ends each connection, as a server that died would. */
    void hangUp()
    {
        for (int fd : clients)
            shutdown (fd, SHUT_RDWR);
    }

    /** Whether a client connected and sent its first command, which it now waits to hear
        answered, within `limit`. */
    bool clientWaitingForAnAnswer (std::chrono::milliseconds limit)
    {
        if (! readable (listener, limit))
            return false;
        const int client = accept (listener, nullptr, nullptr);
        if (client < 0)
            return false;
        clients.push_back (client);
        return readable (client, limit);
    }

private:
    std::vector<int> clients;
};

/** A speech server that answers as speech-dispatcher does and writes down each text it is asked
    to speak, served on a thread of its own for one client at a time. */
class RecordingSpeechServer : public SpeechServerSocket
{
public:
    RecordingSpeechServer() : serving ([this] { serve(); }) {}

    ~RecordingSpeechServer()
    {
        stopping = true;
        serving.join();
    }

    /** What it was asked to speak, once it has been asked `count` times, or when `limit` is up. */
    std::vector<std::string> heard (size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, limit, [&] { return texts.size() >= count; });
        return texts;
    }

private:
    void serve()
    {
        while (! stopping)
        {
            if (! readable (listener, std::chrono::milliseconds (50)))
                continue;
            const int client = accept (listener, nullptr, nullptr);
            if (client < 0)
                continue;
            converse (client);
            close (client);
        }
    }

    /** Answers every command with success, and the text after SPEAK, up to its "." line, as
        queued; until the client goes. */
    void converse (int client)
    {
        std::string pending, text;
        bool receiving = false;
        char buffer[4096];
        while (! stopping)
        {
            if (! readable (client, std::chrono::milliseconds (50)))
                continue;
            const auto got = read (client, buffer, sizeof (buffer));
            if (got <= 0)
                return;
            pending.append (buffer, static_cast<size_t> (got));
            for (size_t end; (end = pending.find ("\r\n")) != std::string::npos;)
            {
                const auto line = pending.substr (0, end);
                pending.erase (0, end + 2);
                if (receiving && line != ".")
                {
                    text += (text.empty() ? "" : "\n") + line;
                    continue;
                }
                if (receiving)
                {
                    receiving = false;
                    {
                        const std::lock_guard<std::mutex> lock (mutex);
                        texts.push_back (std::exchange (text, {}));
                    }
                    changed.notify_all();
                    answer (client, "225-1\r\n225 OK MESSAGE QUEUED\r\n");
                }
                else if (juce::String (line).equalsIgnoreCase ("SPEAK"))
                {
                    receiving = true;
                    answer (client, "230 OK RECEIVING DATA\r\n");
                }
                else
                {
                    answer (client, "200 OK\r\n");
                }
            }
        }
    }

    // A client that has gone is not answered: no SIGPIPE for the test.
    static void answer (int client, const std::string& reply)
    {
        [[maybe_unused]] auto sent = send (client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    std::atomic<bool> stopping { false };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::thread serving;
};

/** Sets an environment variable for the life of the object. */
class ScopedVariable
{
public:
    ScopedVariable (const char* n, const std::string& value) : name (n)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        setenv (name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (previous.has_value())
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};
