#include "SpeechOutput.h"

#include "FocusSpeaker.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Linux: JUCE has no screen-reader support here, so the reading is spoken through
// speech-dispatcher, as the desktop's screen reader (Orca) speaks. Whether a screen reader runs is
// read, never written, from the session bus (writing it can start one). Both libraries are loaded
// when first needed, so that the plug-ins load in a host that has neither. One worker thread per
// process holds the one connection; the message thread only hands it sentences, and never waits
// for it (Engine).

namespace
{
/** A function of a library loaded at run time: its name there, and where its address goes. */
template <typename Function>
struct Symbol
{
    const char* name;
    Function& function;
};

template <typename Function>
Symbol<Function> symbol (const char* name, Function& function)
{
    return { name, function };
}

/** Looks each symbol up in `library`; true when all were found. */
template <typename... Functions>
bool findAll (void* library, Symbol<Functions>... symbols)
{
    // Each is looked up, whether or not one before it was found.
    const auto found =
        (static_cast<int> ((symbols.function = reinterpret_cast<Functions> (dlsym (library, symbols.name))) != nullptr) + ...);
    return found == static_cast<int> (sizeof...(Functions));
}

/** The few calls of libspeechd 0.11 (libspeechd.so.2) used here, as its header declares them. */
class SpeechDispatcher
{
public:
    static constexpr int messagePriority = 2; // SPD_MESSAGE: said at once, cancelling waiting text
    static constexpr int textPriority = 3;    // SPD_TEXT: a newer one replaces a waiting one

    ~SpeechDispatcher()
    {
        if (connection != nullptr)
            close (connection);
        if (library != nullptr)
            dlclose (library);
    }

    /** Connects once, or again at most every few seconds while it cannot; false while it cannot. */
    bool ready (std::chrono::steady_clock::time_point now)
    {
        if (connection != nullptr)
            return true;
        if (now < nextTry)
            return false;
        nextTry = now + std::chrono::seconds (5);

        if (library == nullptr)
            library = dlopen ("libspeechd.so.2", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr ||
            ! findAll (library, symbol ("spd_open2", open2), symbol ("spd_say", sayText), symbol ("spd_close", close)))
            return false;

        // The default address: SPEECHD_ADDRESS, else the user's own server, started if need be.
        char* error = nullptr;
        connection = open2 ("Orvane", "reading", nullptr, singleMode, nullptr, 1, &error);
        std::free (error);
        return connection != nullptr;
    }

    void say (const std::string& text, int priority)
    {
        if (sayText (connection, priority, text.c_str()) < 0)
        {
            close (connection); // the server went away: connect afresh next time
            connection = nullptr;
        }
    }

private:
    struct Connection;
    using Open2 = Connection* (*)(const char*, const char*, const char*, int, const void*, int, char**);
    using Say = int (*) (Connection*, int, const char*);
    using Close = void (*) (Connection*);
    static constexpr int singleMode = 0; // SPD_MODE_SINGLE

    void* library = nullptr;
    Open2 open2 = nullptr;
    Say sayText = nullptr;
    Close close = nullptr;
    Connection* connection = nullptr;
    std::chrono::steady_clock::time_point nextTry {};
};

/** org.a11y.Status.ScreenReaderEnabled of org.a11y.Bus at /org/a11y/bus on the session bus, as
    the desktop keeps it while a screen reader runs, read through GIO's D-Bus client
    (libgio-2.0.so.0). False where there is no session bus or no GIO. Its library stays loaded: GLib
    cannot be unloaded. */
class ScreenReaderFlag
{
public:
    ~ScreenReaderFlag()
    {
        if (connection != nullptr)
            objectUnref (connection);
    }

    /** Read again at most every two seconds. */
    bool running (std::chrono::steady_clock::time_point now)
    {
        if (now >= nextRead)
        {
            value = read();
            nextRead = now + std::chrono::seconds (2);
        }
        return value;
    }

private:
    struct Error
    {
        unsigned domain;
        int code;
        char* message;
    };
    using NewForAddress = void* (*)(const char*, int, void*, void*, Error**);
    using Call = void* (*)(void*, const char*, const char*, const char*, const char*, void*, const void*, int, int, void*, Error**);
    using VariantNew = void* (*)(const char*, ...);
    using VariantGet = void (*) (void*, const char*, ...);
    using IsOfType = int (*) (void*, const void*);
    using GetBoolean = int (*) (void*);
    using Unref = void (*) (void*);
    using ErrorFree = void (*) (Error*);

    bool load()
    {
        if (library == nullptr)
            library = dlopen ("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        return library != nullptr && findAll (library, symbol ("g_dbus_connection_new_for_address_sync", newForAddress),
                                              symbol ("g_dbus_connection_call_sync", call), symbol ("g_variant_new", variantNew),
                                              symbol ("g_variant_get", variantGet), symbol ("g_variant_is_of_type", isOfType),
                                              symbol ("g_variant_get_boolean", getBoolean), symbol ("g_variant_unref", variantUnref),
                                              symbol ("g_object_unref", objectUnref), symbol ("g_error_free", errorFree));
    }

    /** The session bus's address as its clients find it, without GIO's fall-back of launching a
        bus of its own. */
    static std::string sessionBusAddress()
    {
        if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
            return address;
        if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
        {
            const std::string socket = std::string (runtime) + "/bus";
            if (access (socket.c_str(), F_OK) == 0)
                return "unix:path=" + socket;
        }
        return {};
    }

    bool read()
    {
        if (connection == nullptr)
        {
            const auto address = sessionBusAddress();
            if (address.empty() || ! load())
                return false;

            constexpr int authenticatingClient = 1, messageBus = 8; // G_DBUS_CONNECTION_FLAGS_*
            Error* error = nullptr;
            connection = newForAddress (address.c_str(), authenticatingClient | messageBus, nullptr, nullptr, &error);
            if (error != nullptr)
                errorFree (error);
            if (connection == nullptr)
                return false;
        }

        constexpr int noAutoStart = 1, timeoutMs = 500;
        Error* error = nullptr;
        void* reply = call (connection, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                            variantNew ("(ss)", "org.a11y.Status", "ScreenReaderEnabled"), "(v)", noAutoStart, timeoutMs, nullptr, &error);
        if (error != nullptr)
            errorFree (error);
        if (reply == nullptr)
            return false;

        void* inner = nullptr;
        variantGet (reply, "(v)", &inner);
        const bool on = inner != nullptr && isOfType (inner, "b") && getBoolean (inner) != 0;
        if (inner != nullptr)
            variantUnref (inner);
        variantUnref (reply);
        return on;
    }

    void* library = nullptr;
    NewForAddress newForAddress = nullptr;
    Call call = nullptr;
    VariantNew variantNew = nullptr;
    VariantGet variantGet = nullptr;
    IsOfType isOfType = nullptr;
    GetBoolean getBoolean = nullptr;
    Unref variantUnref = nullptr;
    Unref objectUnref = nullptr;
    ErrorFree errorFree = nullptr;
    void* connection = nullptr;
    bool value = false;
    std::chrono::steady_clock::time_point nextRead {};
};

/** What the message thread and the worker share: the sentences waiting, and whether the worker is
    still wanted. Owned jointly by the worker and the engine, so that whichever goes last frees it. */
struct Mailbox
{
    struct Sentence
    {
        std::string text;
        ReadingAnnouncer::Cause cause;
        bool userSwitch;
    };
    static constexpr size_t maxWaiting = 8;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Sentence> queue;
    bool quitting = false;
};

/** Keeps the library that holds this code loaded for the rest of the process. A worker may still
    be inside libspeechd, waiting on a server that does not answer, when the last output goes: it
    is left to finish on its own rather than joined, and a host that unloads the plug-in meanwhile
    must not pull its code from under it. The app itself, which is not a library, needs nothing. */
void keepThisLibraryLoaded()
{
    static std::once_flag once;
    std::call_once (once,
                    []
                    {
                        Dl_info info {};
                        if (dladdr (reinterpret_cast<void*> (&keepThisLibraryLoaded), &info) == 0 || info.dli_fname == nullptr)
                            return;
                        if (void* self = dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
                            dlclose (self); // the count taken back; RTLD_NODELETE stays
                    });
}

/** The worker: takes sentences from the mailbox and speaks those that are to be heard, until it
    finds the mailbox given up. It never touches anything but the mailbox and its own stack. */
void speakFrom (std::shared_ptr<Mailbox> mailbox)
{
    SpeechDispatcher speech;
    ScreenReaderFlag screenReader;

    for (;;)
    {
        Mailbox::Sentence next;
        {
            std::unique_lock<std::mutex> lock (mailbox->mutex);
            mailbox->wake.wait (lock, [&] { return mailbox->quitting || ! mailbox->queue.empty(); });
            if (mailbox->quitting)
                return;
            next = std::move (mailbox->queue.front());
            mailbox->queue.pop_front();
        }

        // Heard by a screen reader's user, or by a user who turned speech on; by nobody else.
        const auto now = std::chrono::steady_clock::now();
        if (! (next.userSwitch || screenReader.running (now)) || ! speech.ready (now))
            continue;

        const bool replaceable = next.cause == ReadingAnnouncer::Cause::drift || next.cause == ReadingAnnouncer::Cause::focus;
        speech.say (next.text, replaceable ? SpeechDispatcher::textPriority : SpeechDispatcher::messagePriority);
    }
}
} // namespace

/** The process's one worker and its mailbox, while any output holds it, and what the keyboard
    focus says (FocusSpeaker), under the same gate: heard while a screen reader runs, or while any
    output's user has turned speech on. The worker starts with the first sentence, and is never
    joined: a server that does not answer may hold it inside libspeechd for as long as it likes, so
    letting go only tells it to stop once it is free, and returns at once. */
struct SpeechOutput::Engine
{
    Engine() = default;

    ~Engine()
    {
        {
            const std::lock_guard<std::mutex> lock (mailbox->mutex);
            mailbox->quitting = true;
            mailbox->queue.clear();
        }
        mailbox->wake.notify_one();
    }

    void post (const juce::String& text, ReadingAnnouncer::Cause cause, bool userSwitch)
    {
        using Cause = ReadingAnnouncer::Cause;
        if (! started)
        {
            keepThisLibraryLoaded();
            std::thread (speakFrom, mailbox).detach();
            started = true;
        }
        {
            const std::lock_guard<std::mutex> lock (mailbox->mutex);
            auto& queue = mailbox->queue;
            // A drifting reading still waiting is not worth saying once anything newer comes, nor
            // what had the focus once the focus moves on.
            const auto outdated = [&] (const Mailbox::Sentence& waiting)
            { return waiting.cause == Cause::drift || (waiting.cause == Cause::focus && cause == Cause::focus); };
            while (! queue.empty() && (outdated (queue.back()) || queue.size() >= Mailbox::maxWaiting))
                queue.pop_back();
            queue.push_back ({ text.toStdString(), cause, userSwitch });
        }
        mailbox->wake.notify_one();
    }

    /** How many outputs have their user's switch on. */
    int switchesOn = 0;

    /** One engine for the process, while any output holds it. Message thread only. */
    static std::shared_ptr<Engine> shared()
    {
        static std::weak_ptr<Engine> current;
        auto engine = current.lock();
        if (engine == nullptr)
            current = engine = std::make_shared<Engine>();
        return engine;
    }

private:
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    bool started = false;
    FocusSpeaker focus { [this] (const juce::String& text) { post (text, ReadingAnnouncer::Cause::focus, switchesOn > 0); } };
};

SpeechOutput::SpeechOutput (juce::Component& o) : owner (o), engine (Engine::shared()) {}

SpeechOutput::~SpeechOutput() { setUserSwitch (false); }

void SpeechOutput::setUserSwitch (bool on)
{
    if (on != userSwitch)
        engine->switchesOn += on ? 1 : -1;
    userSwitch = on;
}

void SpeechOutput::say (const juce::String& text, ReadingAnnouncer::Cause cause) { engine->post (text, cause, userSwitch); }
