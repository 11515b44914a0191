/*
 * Asks the session bus over a unix socket whether a screen reader runs, as a state machine that
 * poll() drives without blocking. A read connects and authenticates, or reuses an open connection,
 * then sends a Get call and looks for the reply that carries its serial. Bytes pass through two
 * buffers, `outgoing` and `incoming`: the steps append to the first and flush() drains it, while
 * receive() fills the second and Wire::read cuts whole messages off its front. Every read ends in
 * finish(), which stores the answer, schedules the next read and closes the socket after a
 * failure, so that the next read starts afresh.
 */
#include "ScreenReaderFlag.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace
{
// Bounds a message's body and its header fields separately, so one message can take about twice
// this; receive() allows four times it, leaving room for others ahead of the awaited reply.
constexpr size_t largestReply = 1 << 16; // bytes; the answers read here are a few hundred

/** The part of a D-Bus address after `key=` up to the next comma, with its %XX escapes decoded. */
std::string addressValue (const std::string& entry, const std::string& key)
{
    const auto at = entry.find (key + "=");
    // The key must open the entry or follow a separator, so that it does not match the tail of a
    // longer key. In "unix:path=/run/bus", "path=" is found at 5, after the colon.
    if (at == std::string::npos || (at != 0 && entry[at - 1] != ',' && entry[at - 1] != ':'))
        return {};
    const auto begin = at + key.size() + 1;
    // Without a further comma, find gives npos and the count is huge; substr then stops at the end
    // of the entry.
    const auto raw = entry.substr (begin, entry.find (',', begin) - begin);

    std::string value;
    for (size_t i = 0; i < raw.size(); ++i)
    {
        // An escape needs two characters after the '%'; one too close to the end is kept as it
        // stands.
        if (raw[i] == '%' && i + 2 < raw.size())
        {
            value += static_cast<char> (std::strtol (raw.substr (i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        }
        else
        {
            value += raw[i];
        }
    }
    return value;
}

/** A socket address for the first unix entry of a D-Bus address list; false where there is none. */
bool unixSocketFor (const std::string& address, sockaddr_un& where, socklen_t& length)
{
    size_t begin = 0;
    while (begin <= address.size())
    {
        const auto end = std::min (address.find (';', begin), address.size());
        const auto entry = address.substr (begin, end - begin);
        // Moved on before the checks below, so that an entry they skip is not looked at again.
        // After the last entry this passes the address's size and ends the loop.
        begin = end + 1;
        if (entry.rfind ("unix:", 0) != 0)
            continue;

        where = {};
        where.sun_family = AF_UNIX;
        const auto path = addressValue (entry, "path");
        const auto abstract = addressValue (entry, "abstract");
        // An abstract name begins with a zero byte and is as long as it is, without a terminator.
        const std::string name = path.empty() ? (abstract.empty() ? std::string() : std::string (1, '\0') + abstract) : path;
        if (name.empty() || name.size() >= sizeof (where.sun_path))
            continue;
        std::memcpy (where.sun_path, name.data(), name.size());
        // A path counts its terminator, an abstract name its leading zero instead: "/tmp/x" gives
        // 7 bytes either way, on top of the offset of sun_path. One byte too many would name a
        // different abstract socket.
        length = static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + name.size() + (path.empty() ? 0 : 1));
        return true;
    }
    return false;
}

//==============================================================================
/** Appends the parts of a message, each aligned from the message's start as the protocol asks. */
class Writer
{
public:
    void align (size_t to)
    {
        while (bytes.size() % to != 0)
            bytes += '\0';
    }
    void byte (uint8_t b) { bytes += static_cast<char> (b); }
    void uint32 (uint32_t v)
    {
        align (4);
        for (int i = 0; i < 4; ++i) // little-endian, as the message's first byte says
            byte (static_cast<uint8_t> (v >> (8 * i)));
    }
    void string (const std::string& s)
    {
        uint32 (static_cast<uint32_t> (s.size()));
        bytes += s;
        byte (0);
    }
    void signature (const std::string& s)
    {
        // Unlike a string's, a signature's length is a single byte and needs no alignment.
        byte (static_cast<uint8_t> (s.size()));
        bytes += s;
        byte (0);
    }
    /** A header field: its code, then a variant of type `type` ('s', 'o' or 'g'). */
    void field (uint8_t code, char type, const std::string& value)
    {
        align (8);
        byte (code);
        signature (std::string (1, type));
        if (type == 'g')
            signature (value);
        else
            string (value);
    }
    // Overwrites four bytes already written, without aligning or growing the message; `at` must be
    // where a uint32 was put.
    void putUint32At (size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t> (i)] = static_cast<char> (v >> (8 * i));
    }

    std::string bytes;
};

/** Reads the parts of a received message, in the byte order it names; every read checks its
    bounds, and a failed one leaves `ok` false for good. */
class Reader
{
public:
    // Keeps a reference to `b`, which must outlive the reader, and `end` must not pass its size:
    // the reads check against `end` alone.
    Reader (const std::string& b, size_t end, bool bigEndian) : bytes (b), limit (end), big (bigEndian) {}

    bool ok = true;
    size_t at = 0;

    void align (size_t to)
    {
        // Rounds up to a multiple of `to`: 13 aligned to 8 becomes 20 / 8 * 8 = 16.
        at = (at + to - 1) / to * to;
        ok = ok && at <= limit;
    }
    uint8_t byte()
    {
        if (! ok || at + 1 > limit)
            return fail<uint8_t>();
        return static_cast<uint8_t> (bytes[at++]);
    }
    uint32_t uint32()
    {
        align (4);
        if (! ok || at + 4 > limit)
            return fail<uint32_t>();
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto b = static_cast<uint32_t> (static_cast<uint8_t> (bytes[at + static_cast<size_t> (i)]));
            // The bytes 01 00 00 00 read as 1 in little-endian order and as 16777216 in
            // big-endian.
            v |= big ? b << (8 * (3 - i)) : b << (8 * i);
        }
        at += 4;
        return v;
    }
    std::string signature()
    {
        const size_t n = byte();
        if (! ok || at + n + 1 > limit)
            return fail<std::string>();
        auto s = bytes.substr (at, n);
        at += n + 1;
        return s;
    }
    void skipString()
    {
        const size_t n = uint32();
        // `n` is compared on its own first, so that a huge length cannot wrap the sum after it
        // where size_t has 32 bits. The extra 1 is the terminator.
        if (! ok || n > limit || at + n + 1 > limit)
            return fail<void>();
        at += n + 1;
    }

private:
    template <typename T>
    T fail()
    {
        ok = false;
        if constexpr (! std::is_void_v<T>)
            return T {};
    }

    const std::string& bytes;
    size_t limit;
    bool big;
};

constexpr uint8_t methodCallType = 1, methodReturnType = 2, errorType = 3;
constexpr uint8_t noAutoStartFlag = 2;
constexpr uint8_t pathField = 1, interfaceField = 2, memberField = 3, replySerialField = 5, destinationField = 6, signatureField = 8;
} // namespace

//==============================================================================
std::string ScreenReaderFlag::Wire::methodCall (uint32_t serial, const std::string& destination, const std::string& path,
                                                const std::string& interface, const std::string& member,
                                                std::initializer_list<std::string> arguments, bool noAutoStart)
{
    // Written first because the header states the body's length. Its strings are aligned from its
    // own start, which stays right in the whole message because the header is padded to 8.
    Writer body;
    for (const auto& argument : arguments)
        body.string (argument);

    Writer m;
    m.byte ('l');
    m.byte (methodCallType);
    m.byte (noAutoStart ? noAutoStartFlag : 0);
    m.byte (1); // the protocol's version
    m.uint32 (static_cast<uint32_t> (body.bytes.size()));
    m.uint32 (serial);
    const size_t arrayLength = m.bytes.size();
    m.uint32 (0); // the header fields' length, once they are written
    m.field (pathField, 'o', path);
    m.field (destinationField, 's', destination);
    m.field (interfaceField, 's', interface);
    m.field (memberField, 's', member);
    if (arguments.size() > 0)
        m.field (signatureField, 'g', std::string (arguments.size(), 's'));
    // The length leaves out its own four bytes and the padding that follows. The fields begin at
    // offset 16, already a multiple of 8, so no padding comes before them.
    m.putUint32At (arrayLength, static_cast<uint32_t> (m.bytes.size() - (arrayLength + 4)));
    m.align (8);
    return m.bytes + body.bytes;
}

ScreenReaderFlag::Wire::Reply ScreenReaderFlag::Wire::read (const std::string& bytes)
{
    Reply reply;
    constexpr size_t fixedPart = 16;
    if (bytes.size() < fixedPart)
        return reply;
    if (bytes[0] != 'l' && bytes[0] != 'B')
        return { Reply::Kind::malformed };

    Reader fixed (bytes, fixedPart, bytes[0] == 'B');
    fixed.at = 4;
    const size_t bodyLength = fixed.uint32();
    fixed.uint32(); // serial
    const size_t fieldsLength = fixed.uint32();
    // Checked before waiting for the rest: a wrong length would otherwise keep the message
    // incomplete until the deadline.
    if (bodyLength > largestReply || fieldsLength > largestReply)
        return { Reply::Kind::malformed };
    // The body starts at the next multiple of 8: with 61 bytes of fields, (16 + 61 + 7) / 8 * 8 =
    // 80.
    const size_t bodyStart = (fixedPart + fieldsLength + 7) / 8 * 8;
    const size_t length = bodyStart + bodyLength;
    if (bytes.size() < length)
        return reply;
    reply.length = length;

    const auto type = static_cast<uint8_t> (bytes[1]);
    std::string bodySignature;
    Reader fields (bytes, fixedPart + fieldsLength, bytes[0] == 'B');
    fields.at = fixedPart;
    while (fields.ok && fields.at < fixedPart + fieldsLength)
    {
        fields.align (8);
        const auto code = fields.byte();
        // The type tells how to step over the value. One not handled below has an unknown size, so
        // nothing after it could be found and the message counts as malformed.
        const auto fieldType = fields.signature();
        if (fieldType == "s" || fieldType == "o")
            fields.skipString();
        else if (fieldType == "g")
            bodySignature = fields.signature();
        else if (fieldType == "u")
        {
            const auto value = fields.uint32();
            if (code == replySerialField)
                reply.replySerial = value;
        }
        else
            return { Reply::Kind::malformed };
    }
    if (! fields.ok)
        return { Reply::Kind::malformed };

    reply.kind = type == methodReturnType ? Reply::Kind::methodReturn : type == errorType ? Reply::Kind::error : Reply::Kind::other;
    if (reply.kind == Reply::Kind::methodReturn && bodySignature == "v")
    {
        // Reads from the whole message, not a copy of the body, because alignment counts from the
        // message's start. With the body at 80, the signature "b" takes 80 to 82 and the boolean,
        // four bytes wide, sits at 84.
        Reader body (bytes, length, bytes[0] == 'B');
        body.at = bodyStart;
        if (body.signature() == "b")
        {
            const auto value = body.uint32();
            reply.hasBoolean = body.ok;
            reply.boolean = body.ok && value != 0;
        }
    }
    return reply;
}

//==============================================================================
ScreenReaderFlag::ScreenReaderFlag (std::string busAddress) : address (std::move (busAddress)) {}

ScreenReaderFlag::~ScreenReaderFlag() { closeSocket(); }

std::string ScreenReaderFlag::sessionBusAddress()
{
    if (const char* bus = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); bus != nullptr && *bus != '\0')
        return bus;
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
    {
        const std::string socket = std::string (runtime) + "/bus";
        if (access (socket.c_str(), F_OK) == 0)
            return "unix:path=" + socket;
    }
    return {};
}

void ScreenReaderFlag::poll (double nowMs)
{
    if (step == Step::idle)
    {
        if (nowMs >= nextReadMs)
            startRead (nowMs);
        // Still idle means that no read was due, or that startRead could not connect and has
        // already finished.
        if (step == Step::idle)
            return;
    }

    if (! flush() || ! receive())
        return finish (nowMs, State::notRunning, false);

    if (step == Step::authorising)
    {
        const auto end = incoming.find ("\r\n");
        if (end == std::string::npos)
        {
            // The bus's line should be short; a long run of bytes without a line end is no answer
            // to wait for.
            if (incoming.size() > 512)
                return finish (nowMs, State::notRunning, false);
        }
        else
        {
            const bool accepted = incoming.rfind ("OK ", 0) == 0;
            // Takes off just the line, since what follows it is parsed as messages.
            incoming.erase (0, end + 2);
            if (! accepted)
                return finish (nowMs, State::notRunning, false);
            // The bus takes the messages straight after BEGIN; Hello must be the first of them.
            outgoing += "BEGIN\r\n";
            outgoing += Wire::methodCall (nextSerial++, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello",
                                          {}, false);
            // Sent without waiting for Hello's reply. On a first connection Hello has serial 1 and
            // Get 2, so the loop below passes over the reply to 1.
            sendGet();
            if (! flush())
                return finish (nowMs, State::notRunning, false);
        }
    }

    while (step == Step::waitingReply)
    {
        const auto reply = Wire::read (incoming);
        if (reply.kind == Wire::Reply::Kind::incomplete)
            break;
        if (reply.kind == Wire::Reply::Kind::malformed)
            return finish (nowMs, State::notRunning, false);
        incoming.erase (0, reply.length);
        if (reply.replySerial != awaited)
            continue; // Hello's answer, the bus's signals
        // An error (no such name, no such property) is an answer too: no screen reader.
        const bool on = reply.kind == Wire::Reply::Kind::methodReturn && reply.hasBoolean && reply.boolean;
        return finish (nowMs, on ? State::running : State::notRunning, true);
    }

    // Tested last, so that an answer already received counts even when this poll comes late. The
    // deadline covers connecting, authorising and the call together.
    if (waiting() && nowMs - startedMs >= answerDeadlineMs)
        finish (nowMs, State::notRunning, false);
}

void ScreenReaderFlag::startRead (double nowMs)
{
    startedMs = nowMs;
    // A connection kept from the last read is already authorised, so the Get call goes out alone.
    if (fd >= 0)
    {
        sendGet();
        return;
    }
    if (! connectSocket())
        return finish (nowMs, State::notRunning, false);

    // A zero byte first (the credentials go with it), then the user's ID as EXTERNAL wants it:
    // its decimal digits, each written in hex.
    char uid[32];
    // User 1000 becomes "1000", then "31303030" in hex.
    std::snprintf (uid, sizeof (uid), "%u", static_cast<unsigned> (getuid()));
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char* c = uid; *c != '\0'; ++c)
    {
        hex += digits[(static_cast<unsigned char> (*c) >> 4) & 0xf];
        hex += digits[static_cast<unsigned char> (*c) & 0xf];
    }
    outgoing = std::string (1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
    step = Step::authorising;
}

void ScreenReaderFlag::sendGet()
{
    awaited = nextSerial++;
    // Appended, because BEGIN and Hello may still be waiting in front. The last argument asks the
    // bus not to start the service for this call; its error then reads as not running.
    outgoing += Wire::methodCall (awaited, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                  { "org.a11y.Status", "ScreenReaderEnabled" }, true);
    step = Step::waitingReply;
}

void ScreenReaderFlag::finish (double nowMs, State answer, bool keepConnection)
{
    current = answer;
    step = Step::idle;
    // Counted from the end of the read: one that ends at 5000 is followed by the next at 7000 or
    // later.
    nextReadMs = nowMs + rereadMs;
    if (! keepConnection)
        closeSocket();
}

bool ScreenReaderFlag::connectSocket()
{
    sockaddr_un where {};
    socklen_t length = 0;
    if (! unixSocketFor (address, where, length))
        return false;
    fd = socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A local socket connects at once or not at all (EAGAIN: the bus's backlog is full).
    if (connect (fd, reinterpret_cast<sockaddr*> (&where), length) != 0)
    {
        // Puts `fd` back to -1; otherwise the next startRead would take this socket for an
        // authorised connection.
        closeSocket();
        return false;
    }
    return true;
}

bool ScreenReaderFlag::flush()
{
    while (! outgoing.empty())
    {
        // MSG_NOSIGNAL: a bus that went away ends this read, not the host.
        const auto sent = send (fd, outgoing.data(), outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full socket is no failure: true is returned with bytes left over, which the next poll
        // sends.
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        outgoing.erase (0, static_cast<size_t> (sent));
    }
    return true;
}

bool ScreenReaderFlag::receive()
{
    char buffer[4096];
    for (;;)
    {
        const auto got = recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);
        if (got == 0)
            return false; // the bus hung up
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        incoming.append (buffer, static_cast<size_t> (got));
        // Stops a peer that keeps sending from holding this loop, and the thread, or growing the
        // buffer without end.
        if (incoming.size() > 4 * largestReply)
            return false;
    }
}

void ScreenReaderFlag::closeSocket()
{
    if (fd >= 0)
        close (fd);
    fd = -1;
    // Leftovers belong to the old connection: half a message kept here would be taken for the
    // start of the next one's handshake.
    outgoing.clear();
    incoming.clear();
}
