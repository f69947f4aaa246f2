#include "tests/gui/GuiScript.h"

#include <wx/app.h>

namespace {

constexpr int kTickMilliseconds = 10;

}  // namespace

GuiScript& GuiScript::Wait(std::string what, std::function<bool()> ready, int timeoutMs)
{
    m_steps.push_back({std::move(what), std::move(ready), nullptr, timeoutMs});
    return *this;
}

GuiScript& GuiScript::Do(std::string what, std::function<void()> act)
{
    m_steps.push_back({std::move(what), nullptr, std::move(act), 0});
    return *this;
}

void GuiScript::Run()
{
    Start(kTickMilliseconds);
}

void GuiScript::Notify()
{
    // One step per tick at most, so every action is followed by a turn of the loop.
    if (IsFinished()) {
        Stop();
        return;
    }
    Step& step = m_steps.front();
    if (step.act) {
        // From the loop, not from the timer: an action may run a loop of its
        // own (a modal dialog), during which the timer must go on.
        wxTheApp->CallAfter(std::move(step.act));
        m_steps.pop_front();
        return;
    }
    auto now = std::chrono::steady_clock::now();
    if (!m_waiting) {
        m_waiting = true;
        m_deadline = now + std::chrono::milliseconds(step.timeoutMs);
    }
    if (step.ready()) {
        m_waiting = false;
        m_steps.pop_front();
        return;
    }
    if (now > m_deadline) {
        m_failure = "waited " + std::to_string(step.timeoutMs) + " ms in vain for: " + step.what;
        Stop();
        m_abort();
    }
}
