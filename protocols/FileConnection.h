// CFileConnection: hands files to a game client on the game port (first byte
// 0x02): the terms text, icon and archive files from the data directory and
// banner files from the banner directory. Each request (see FileRequest.h) is
// answered with a reply header and the file's bytes from the client's start
// position on; "IX86ver1.mpq" goes without a header. Requests are served in
// the order they arrive, each once it has arrived whole.
//
// Promises: a file is read in pieces as the socket drains, so the send queue
// never holds more than about two pieces, whatever the file's size; a name
// that is not a served file, a missing file and a malformed request each close
// only this connection, with a log line.
#pragma once
#include "foundation/BufferedConnection.h"
#include "protocols/FileRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CFileConnection : public CBufferedConnection {
public:
    // The file is read this much at a time, and read again once the queue
    // holds less than this.
    static constexpr size_t kReadStep = 65536;

    CFileConnection();

    void OnData(uint32_t fill, const uint8_t* buffer) override;
    // Sends as the base does, then tops the queue up from the file being sent.
    void OnSend(int error) override;

    // TRUE while a file is still being read into the queue.
    bool IsSending() const { return m_pFile != nullptr; }

private:
    struct FileCloser {
        void operator()(FILE* file) const { fclose(file); }
    };

    // Queues file pieces and serves waiting requests until the queue is full
    // enough, no whole request waits, or the connection closes.
    void Advance();
    // Serves the request at the front of the pending bytes; FALSE when no
    // whole request is there or the connection closes.
    bool ServeNextRequest();
    void Serve(const FileRequest& request);
    void QueueNextPiece();
    void StopSending();

    std::unique_ptr<FILE, FileCloser> m_pFile;
    std::string m_strPath;
    uint64_t m_qwRemaining = 0;
    std::vector<uint8_t> m_pending;
    bool m_bAdvancing = false;
};
