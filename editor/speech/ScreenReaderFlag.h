#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

/** Whether a screen reader runs on the Linux desktop: org.a11y.Status.ScreenReaderEnabled of
    org.a11y.Bus at /org/a11y/bus, as the desktop keeps it while one runs (read, never written:
    writing it can start one). Read over the session bus with a D-Bus client of its own, the few
    messages this needs and nothing more, so that a plug-in that asks loads no library and starts
    no thread: a host where no screen reader runs is left exactly as it was.

    Nothing here blocks. Each call to poll() moves the conversation on as far as the socket allows
    and returns; its owner calls it on a timer. A read that gets no answer within answerDeadlineMs
    (a bus that hangs, a name nobody serves that the bus does not refuse) counts as "not running"
    until the next read, which comes rereadMs after the last one ended, over the same connection
    while it stays up. Message thread only (any one thread). */
class ScreenReaderFlag
{
public:
    enum class State
    {
        unknown,   // not yet read once
        running,   // read as true
        notRunning // read as false, refused, or no answer in time
    };

    /** `busAddress` in D-Bus's form ("unix:path=/run/user/1000/bus"; "unix:abstract=..."); an
        empty one, or one of another transport, is a session without a bus: never running. */
    explicit ScreenReaderFlag (std::string busAddress);
    ~ScreenReaderFlag();

    /** The session bus's address as its clients find it: DBUS_SESSION_BUS_ADDRESS, else the
        runtime folder's "bus" socket where there is one; empty where there is neither. A bus is
        never launched for this. */
    static std::string sessionBusAddress();

    /** Moves the read on at the time `nowMs` (ms, any steady clock): starts one when it is due,
        sends and takes what the socket allows, and settles the answer when it comes or when it
        is too late. */
    void poll (double nowMs);

    State state() const noexcept { return current; }
    bool running() const noexcept { return current == State::running; }

    /** True while a read waits for the bus; its owner polls often then, and seldom otherwise. */
    bool waiting() const noexcept { return step != Step::idle; }

    static constexpr double answerDeadlineMs = 1000.0;
    static constexpr double rereadMs = 2000.0;

    /** A message of the D-Bus wire protocol, as this client writes and reads them, in the
        machine's own byte order (the protocol lets a sender choose). */
    struct Wire
    {
        /** A method call of `member` to `destination`, with string arguments only. */
        static std::string methodCall (uint32_t serial, const std::string& destination, const std::string& path,
                                       const std::string& interface, const std::string& member,
                                       std::initializer_list<std::string> arguments, bool noAutoStart);

        /** What one whole message at the start of `bytes` says, as far as this client cares. */
        struct Reply
        {
            enum class Kind
            {
                incomplete, // not all there yet
                malformed,  // nothing that can be read on from
                other,      // a signal, a call, or a reply without a boolean variant
                methodReturn,
                error
            };
            Kind kind = Kind::incomplete;
            size_t length = 0;        // bytes of the whole message, when complete
            uint32_t replySerial = 0; // the call answered, 0 when it answers none
            bool hasBoolean = false;  // a method return whose body is one variant holding a boolean
            bool boolean = false;
        };
        static Reply read (const std::string& bytes);
    };

private:
    enum class Step
    {
        idle,         // between reads
        authorising,  // connected, the credentials sent, waiting for "OK"
        waitingReply, // the Get call sent, waiting for its answer
    };

    void startRead (double nowMs);
    void finish (double nowMs, State answer, bool keepConnection);
    bool connectSocket();
    bool flush();
    bool receive();
    void closeSocket();
    void sendGet();

    std::string address;
    int fd = -1;
    Step step = Step::idle;
    State current = State::unknown;
    std::string outgoing, incoming;
    uint32_t nextSerial = 1, awaited = 0;
    double startedMs = 0.0, nextReadMs = 0.0;
};
