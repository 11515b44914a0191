#include "SpeechOutput.h"

#include "FocusSpeaker.h"
#include "ScreenReaderFlag.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Linux: JUCE has no screen-reader support here, so the reading is spoken through
// speech-dispatcher, as the desktop's screen reader (Orca) speaks. Whether a screen reader runs is
// read on the message thread, without waiting (ScreenReaderFlag). Only once something is to be
// said (a screen reader runs, or a user turned speech on) does the one worker thread of the
// process start, which loads libspeechd, so that the plug-ins load in a host that lacks it, and
// holds the one connection; the message thread only hands it sentences, and never waits for it
// (Engine).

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

    /** Says `text`, connecting first where need be. A connection that the server dropped (it was
        restarted, say) is made afresh at once, for this sentence. */
    void say (const std::string& text, int priority)
    {
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            if (! ready (std::chrono::steady_clock::now()))
                return;
            if (sayText (connection, priority, text.c_str()) >= 0)
                return;
            close (connection);
            connection = nullptr;
            nextTry = {};
        }
    }

private:
    /** Connects once, or again at most every few seconds while it cannot (at once where the
        server's address changed); false while it cannot. */
    bool ready (std::chrono::steady_clock::time_point now)
    {
        if (connection != nullptr)
            return true;
        const char* address = std::getenv ("SPEECHD_ADDRESS");
        const std::string addressNow = address != nullptr ? address : "";
        if (now < nextTry && addressNow == triedAddress)
            return false;
        nextTry = now + std::chrono::seconds (5);
        triedAddress = addressNow;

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
    std::string triedAddress;
};

/** A sentence on its way to the worker, and what made it due. */
struct Sentence
{
    std::string text;
    ReadingAnnouncer::Cause cause;
};

/** Queues `next` behind `queue`: a drifting reading still waiting is not worth saying once
    anything newer comes, nor what had the focus once the focus moves on. */
void enqueue (std::deque<Sentence>& queue, Sentence next)
{
    using Cause = ReadingAnnouncer::Cause;
    constexpr size_t maxWaiting = 8;
    const auto outdated = [&] (const Sentence& waiting)
    { return waiting.cause == Cause::drift || (waiting.cause == Cause::focus && next.cause == Cause::focus); };
    while (! queue.empty() && (outdated (queue.back()) || queue.size() >= maxWaiting))
        queue.pop_back();
    queue.push_back (std::move (next));
}

/** What the message thread and the worker share: the sentences waiting to be said. */
struct Mailbox
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Sentence> queue;
};

/** Keeps the library that holds this code loaded for the rest of the process. The worker may be
    inside libspeechd, waiting on a server that does not answer, when the last editor goes, and it
    stays for the next editor anyway: a host that unloads the plug-in meanwhile must not pull its
    code from under it. Done only once the worker starts, so that where nothing is ever said the
    host can unload the plug-in as usual. The app itself, which is not a library, needs nothing. */
void keepThisLibraryLoaded()
{
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&keepThisLibraryLoaded), &info) == 0 || info.dli_fname == nullptr)
        return;
    if (void* self = dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
        dlclose (self); // the count taken back; RTLD_NODELETE stays
}

/** The worker: takes sentences from the mailbox and speaks them, for the rest of the process. It
    never touches anything but the mailbox and its own stack. */
void speakFrom (std::shared_ptr<Mailbox> mailbox)
{
    // libspeechd writes to its socket with plain write(): a server gone between two sentences
    // would raise SIGPIPE, which ends a process that (like most hosts) does not handle it. Held
    // back on this thread alone, it leaves the write failing with EPIPE, which is handled.
    sigset_t pipe;
    sigemptyset (&pipe);
    sigaddset (&pipe, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipe, nullptr);
    pthread_setname_np (pthread_self(), SpeechOutput::workerThreadName);

    SpeechDispatcher speech;
    for (;;)
    {
        Sentence next;
        {
            std::unique_lock<std::mutex> lock (mailbox->mutex);
            mailbox->wake.wait (lock, [&] { return ! mailbox->queue.empty(); });
            next = std::move (mailbox->queue.front());
            mailbox->queue.pop_front();
        }

        const bool replaceable = next.cause == ReadingAnnouncer::Cause::drift || next.cause == ReadingAnnouncer::Cause::focus;
        speech.say (next.text, replaceable ? SpeechDispatcher::textPriority : SpeechDispatcher::messagePriority);
    }
}

/** The process's one worker, started the first time something is to be said and kept for the
    rest of the process, across editors: a worker that hangs on a server that does not answer is
    the one the next editor finds, not one of many. Message thread only. */
std::shared_ptr<Mailbox> worker()
{
    static std::shared_ptr<Mailbox> mailbox;
    if (mailbox == nullptr)
    {
        keepThisLibraryLoaded();
        mailbox = std::make_shared<Mailbox>();
        std::thread (speakFrom, mailbox).detach();
    }
    return mailbox;
}

/** What the editors share while any is open: whether a screen reader runs, what the keyboard
    focus says (FocusSpeaker), and the gate in front of the worker. A sentence goes to the worker
    only while a screen reader runs, or when its own output's user turned speech on (the focus's,
    when any output's user did); otherwise it is dropped here, so that where nobody listens no
    worker starts, nothing is loaded and the plug-in stays unloadable. Until the first answer about
    the screen reader comes (a few milliseconds on a desktop, at most the read's deadline), what
    would be said waits for it. Letting go never waits for the worker: a server that does not
    answer may hold it inside libspeechd for as long as it likes. */
struct Engine : private juce::Timer
{
    Engine() : screenReader (ScreenReaderFlag::sessionBusAddress()) { timerCallback(); }

    ~Engine() override
    {
        // What is still waiting was said for editors that are gone.
        if (mailbox != nullptr)
        {
            const std::lock_guard<std::mutex> lock (mailbox->mutex);
            mailbox->queue.clear();
        }
    }

    void post (const juce::String& text, ReadingAnnouncer::Cause cause, bool userSwitch)
    {
        if (userSwitch || screenReader.running())
            send ({ text.toStdString(), cause });
        else if (screenReader.state() == ScreenReaderFlag::State::unknown)
            enqueue (held, { text.toStdString(), cause });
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
    void send (Sentence sentence)
    {
        if (mailbox == nullptr)
            mailbox = worker();
        {
            const std::lock_guard<std::mutex> lock (mailbox->mutex);
            enqueue (mailbox->queue, std::move (sentence));
        }
        mailbox->wake.notify_one();
    }

    void timerCallback() override
    {
        const bool firstAnswer = screenReader.state() == ScreenReaderFlag::State::unknown;
        screenReader.poll (juce::Time::getMillisecondCounterHiRes());
        if (firstAnswer && screenReader.state() != ScreenReaderFlag::State::unknown)
        {
            if (screenReader.running())
                for (auto& sentence : held)
                    send (std::move (sentence));
            held.clear();
        }
        // Often while an answer is due, else once a read is due.
        startTimer (screenReader.waiting() ? answerPollMs : static_cast<int> (ScreenReaderFlag::rereadMs));
    }

    static constexpr int answerPollMs = 10;

    ScreenReaderFlag screenReader;
    std::deque<Sentence> held;        // said before the first answer about the screen reader
    std::shared_ptr<Mailbox> mailbox; // the worker's, once anything went to it
    FocusSpeaker focus { [this] (const juce::String& text) { post (text, ReadingAnnouncer::Cause::focus, switchesOn > 0); } };
};

} // namespace

/** One output's part: its user's switch, and the engine it shares. */
class SpeechOutput::Native
{
public:
    ~Native() { setUserSwitch (false); }

    void setUserSwitch (bool on)
    {
        if (on != userSwitch)
            engine->switchesOn += on ? 1 : -1;
        userSwitch = on;
    }

    void say (const juce::String& text, ReadingAnnouncer::Cause cause) { engine->post (text, cause, userSwitch); }

private:
    std::shared_ptr<Engine> engine = Engine::shared();
    bool userSwitch = false;
};

SpeechOutput::SpeechOutput (juce::Component&) : native (std::make_unique<Native>()) {}
SpeechOutput::~SpeechOutput() = default;

void SpeechOutput::setUserSwitch (bool on) { native->setUserSwitch (on); }

void SpeechOutput::say (const juce::String& text, ReadingAnnouncer::Cause cause) { native->say (text, cause); }
