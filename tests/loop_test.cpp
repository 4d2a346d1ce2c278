// The frame loop of a real game (real window, real library), with the event
// source, the clear, the present and the menu's drawing replaced at link time
// so that each pass can be scripted and recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <allegro5/allegro.h>

#include "game.h"
#include "menu.h"
#include "process.h"

namespace
{
using Log = std::vector<std::string>;
using Script = std::vector<std::optional<ALLEGRO_EVENT_TYPE>>; // nullopt: the queue is empty

bool scripted = false;
std::deque<std::optional<ALLEGRO_EVENT_TYPE>> script;
Log passes;

constexpr ALLEGRO_EVENT_TYPE tick = ALLEGRO_EVENT_TIMER;
constexpr ALLEGRO_EVENT_TYPE closeRequest = ALLEGRO_EVENT_DISPLAY_CLOSE;
constexpr ALLEGRO_EVENT_TYPE other = ALLEGRO_EVENT_DISPLAY_SWITCH_IN;
} // namespace

// The linker's --wrap names.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C"
{
    bool __real_al_get_next_event(ALLEGRO_EVENT_QUEUE *, ALLEGRO_EVENT *);
    void __real_al_flip_display();
    void __real_al_clear_to_color(ALLEGRO_COLOR);
    void __real__ZN4Menu6RenderEv(Menu *);

    bool __wrap_al_get_next_event(ALLEGRO_EVENT_QUEUE *queue, ALLEGRO_EVENT *event)
    {
        if (!scripted)
            return __real_al_get_next_event(queue, event);
        if (script.empty())
        {
            // Stop a loop that outlived its script instead of hanging the test.
            passes.emplace_back("script ran out");
            script.emplace_back(closeRequest);
        }
        const auto next = script.front();
        script.pop_front();
        passes.push_back(next ? "event " + std::to_string(*next) : "no event");
        if (next)
            event->type = *next;
        return next.has_value();
    }

    void __wrap_al_clear_to_color(ALLEGRO_COLOR colour)
    {
        if (scripted)
        {
            unsigned char r, g, b;
            al_unmap_rgb(colour, &r, &g, &b);
            passes.push_back("clear " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b));
        }
        __real_al_clear_to_color(colour);
    }

    void __wrap_al_flip_display()
    {
        if (scripted)
            passes.emplace_back("flip");
        __real_al_flip_display();
    }

    void __wrap__ZN4Menu6RenderEv(Menu *menu)
    {
        if (scripted)
            passes.emplace_back("render");
        __real__ZN4Menu6RenderEv(menu);
    }
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

// Befriended by Game: reaches the loop's private steps and fields.
class GameLoopTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Game::Create();
        // Before any test arms the loop by hand: what start-up itself left.
        if (!game)
            return;
        startState = game->state;
        startQuit = game->quit;
        startTicked = game->ticked;
    }
    static void TearDownTestSuite() { game.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(game);
        Arm();
    }

    void TearDown() override { scripted = false; }

    static inline GAME_STATE startState{};
    static inline bool startQuit = false, startTicked = false;

    // As start-up leaves the loop (the first test holds start-up to it).
    static void Arm()
    {
        game->state = GAME_STATE_MENU;
        game->quit = false;
        game->ticked = true;
    }

    static void SetTicked() { game->ticked = true; }

    static Log RunScript(const Script &events, GAME_STATE state = GAME_STATE_MENU)
    {
        game->state = state;
        script.assign(events.begin(), events.end());
        passes.clear();
        scripted = true;
        game->Run();
        scripted = false;
        return passes;
    }

    // Makes the call, which ends in Error, in a child process with its
    // standard output in a file; returns what it printed.
    static std::string ErrorOutput(const std::function<void()> &callError)
    {
        // The child runs this test again from the start in a new process (the
        // threadsafe style, as the game has threads): it takes the parent's
        // file name from the environment.
        // The game's threads never touch the environment.
        // NOLINTBEGIN(concurrency-mt-unsafe)
        // Only the parent makes the folder: the child ends in exit(), which
        // would leave its own behind in the temporary folder.
        const char *inherited = std::getenv("ERROR_OUTPUT_FILE");
        std::optional<TempDir> dir;
        const std::string out = inherited ? std::string(inherited) : dir.emplace() / "stdout.txt";
        setenv("ERROR_OUTPUT_FILE", out.c_str(), 1);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                // cppcheck-suppress leakNoVarFunctionCall ; it returns stdout itself
                if (std::freopen(out.c_str(), "w", stdout))
                    callError();
            },
            ::testing::ExitedWithCode(1), "");
        if (!inherited)
            unsetenv("ERROR_OUTPUT_FILE");
        // NOLINTEND(concurrency-mt-unsafe)
        return ReadFile(out);
    }

    static void Clear(int r, int g, int b) { game->Clear(r, g, b); }
    static bool Ticked() { return game->ticked; }
    static bool QuitSet() { return game->quit; }
    static std::vector<int> BackbufferPixel(int x, int y)
    {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(al_get_backbuffer(game->display), x, y), &r, &g, &b);
        return {r, g, b};
    }
};

namespace
{
const std::string blue = "clear 31 131 194";
const Log menuFrame = {blue, "render", "flip"};

Log Concat(std::initializer_list<Log> parts)
{
    Log all;
    for (const Log &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string Event(ALLEGRO_EVENT_TYPE type)
{
    return "event " + std::to_string(type);
}

TEST_F(GameLoopTest, StartsReadyToDrawItsFirstFrame)
{
    EXPECT_EQ(startState, GAME_STATE_MENU);
    EXPECT_TRUE(startTicked) << "the first frame would wait for the first tick";
    EXPECT_FALSE(startQuit);
}

TEST_F(GameLoopTest, PassesFollowTheEventsTaken)
{
    const struct
    {
        const char *name;
        Script events;
        Log expected;
    } cases[] = {
        {"first pass draws after an empty poll",
         {std::nullopt, closeRequest},
         Concat({{"no event"}, menuFrame, {Event(closeRequest)}})},
        {"first pass draws after a tick",
         {tick, closeRequest},
         Concat({{Event(tick)}, menuFrame, {Event(closeRequest)}})},
        {"first pass draws after another event",
         {other, closeRequest},
         Concat({{Event(other)}, menuFrame, {Event(closeRequest)}})},
        {"a close in the first pass still draws that pass", {closeRequest}, Concat({{Event(closeRequest)}, menuFrame})},
        {"nothing is drawn without ticks",
         {std::nullopt, std::nullopt, other, std::nullopt, closeRequest},
         Concat({{"no event"}, menuFrame, {"no event", Event(other), "no event", Event(closeRequest)}})},
        {"two queued ticks draw in two consecutive passes",
         {std::nullopt, tick, tick, std::nullopt, closeRequest},
         Concat({{"no event"},
                 menuFrame,
                 {Event(tick)},
                 menuFrame,
                 {Event(tick)},
                 menuFrame,
                 {"no event", Event(closeRequest)}})},
        {"a closeRequest after a tick ends the loop with events left",
         {std::nullopt, tick, closeRequest, tick, tick},
         Concat({{"no event"}, menuFrame, {Event(tick)}, menuFrame, {Event(closeRequest)}})},
    };
    for (const auto &test : cases)
    {
        SCOPED_TRACE(test.name);
        Arm();
        EXPECT_EQ(RunScript(test.events), test.expected);
        EXPECT_TRUE(QuitSet());
    }
}

TEST_F(GameLoopTest, PlayStateFramesAreTheBackgroundAlone)
{
    EXPECT_EQ(RunScript({tick, tick, closeRequest}, GAME_STATE_PLAY),
              (Log{Event(tick), blue, "flip", Event(tick), blue, "flip", Event(closeRequest)}));
}

TEST_F(GameLoopTest, ClearUsesTheLowEightBitsOfEachChannel)
{
    const struct
    {
        int r, g, b;
    } colours[] = {{31, 131, 194}, {287, 131, 194}, {31 - 256, 131 + 512, 194 + 1024}};
    for (const auto &colour : colours)
    {
        SCOPED_TRACE(std::to_string(colour.r) + "," + std::to_string(colour.g) + "," + std::to_string(colour.b));
        Clear(0, 0, 0);
        SetTicked();
        Clear(colour.r, colour.g, colour.b);
        EXPECT_FALSE(Ticked());
        for (const auto &[x, y] : {std::pair{0, 0}, {639, 479}, {320, 240}})
            EXPECT_EQ(BackbufferPixel(x, y), (std::vector<int>{31, 131, 194})) << x << "," << y;
    }
}

TEST_F(GameLoopTest, ErrorPrintsOneLineAndExitsWithStatusOne)
{
    EXPECT_EQ(ErrorOutput([] { game->Error("Error creating timer."); }), "Error creating timer.\n");
    EXPECT_EQ(ErrorOutput([] { game->Error("Error %d of %s.", 3, "four"); }), "Error 3 of four.\n");
    // The message buffer holds 100 characters with its terminating zero.
    const std::string tooLong(150, 'x');
    EXPECT_EQ(ErrorOutput([&] { game->Error("%s", tooLong.c_str()); }), std::string(99, 'x') + "\n");
}

} // namespace
