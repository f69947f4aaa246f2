// The service's stop event: a manual-reset event on an eventfd. Signal may be
// called from a signal handler (it only writes to the descriptor); once
// signalled, the event stays signalled until Reset.
#pragma once

class CStopEvent {
public:
    CStopEvent();
    ~CStopEvent();
    CStopEvent(const CStopEvent&) = delete;
    CStopEvent& operator=(const CStopEvent&) = delete;

    bool IsValid() const { return m_fd >= 0; }
    // The descriptor, readable while the event is signalled.
    int GetHandle() const { return m_fd; }
    void Signal();
    void Reset();

private:
    int m_fd;
};
