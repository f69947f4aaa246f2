// Steps of a GUI test that run from a timer of the toolkit, so that they go on
// while a modal dialog or a pop-up menu runs a loop of its own and the test's
// code waits for that loop to end. Each step waits for its condition (with a
// time-out) or acts. A step that times out fails the script with what it
// waited for; the abort action then ends whatever still runs (menus, modal
// dialogs), so the test never hangs.
#pragma once
#include <wx/timer.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

class GuiScript : public wxTimer {
public:
    // Called once when a step times out.
    explicit GuiScript(std::function<void()> abort) : m_abort(std::move(abort)) {}

    // Waits until ready holds, at most timeoutMs.
    GuiScript& Wait(std::string what, std::function<bool()> ready, int timeoutMs = 10000);
    // Runs act once, from the loop; the next step starts at once.
    GuiScript& Do(std::string what, std::function<void()> act);

    // Starts the steps; they run from the toolkit's loop, whichever loop runs.
    void Run();
    bool IsFinished() const { return m_steps.empty() || !m_failure.empty(); }
    bool Succeeded() const { return m_steps.empty() && m_failure.empty(); }
    // What the script waited for in vain; empty while none failed.
    const std::string& Failure() const { return m_failure; }

private:
    struct Step {
        std::string what;
        std::function<bool()> ready;  // a wait
        std::function<void()> act;    // an action
        int timeoutMs = 0;
    };

    void Notify() override;

    std::function<void()> m_abort;
    std::deque<Step> m_steps;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_waiting = false;
    std::string m_failure;
};
