// Atomic replacements of files, as WriteFilesAtomic makes them, without
// waiting for the disk: a batch's temporary files are written when it starts
// and their syncs are handed to the kernel; a descriptor turns readable when
// syncs have finished, and Collect then moves the batches on. A batch is
// renamed once its files are synced and every batch started before it has
// been renamed; its directories' syncs follow, and once they have finished the
// batch is finished. Batches finish in the order they were started, each with
// the errors WriteFilesAtomic would give. Where the kernel takes no
// asynchronous sync, the sync is made at once and the batch moves on at the
// next Collect.
#pragma once
#include "platform/Files.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CAsyncAtomicWrites {
public:
    // With inKernel FALSE every sync is made at once, in the call that needs
    // it, so Collect(true) right after Start gives WriteFilesAtomic's batch
    // of one file without a kernel context.
    explicit CAsyncAtomicWrites(bool inKernel = true);
    // Finishes every batch first, so no temporary file is left behind.
    ~CAsyncAtomicWrites();
    CAsyncAtomicWrites(const CAsyncAtomicWrites&) = delete;
    CAsyncAtomicWrites& operator=(const CAsyncAtomicWrites&) = delete;

    // Readable while finished syncs wait for Collect; -1 before the first
    // batch with files and when the writes cannot be watched (the caller then waits with
    // Collect(true)).
    int Descriptor() const { return m_event; }
    // Starts a batch (a path at most once in it); the bytes are written before
    // the call returns. An empty batch finishes in its order too.
    void Start(std::span<AtomicWrite> writes);
    // Takes the syncs that have finished and moves the batches on; with wait,
    // until every batch started is finished.
    void Collect(bool wait);
    // Gives the oldest batch when it is finished, and forgets it.
    bool TakeFinished(std::vector<AtomicWrite>& writes);
    bool IsIdle() const { return m_batches.empty(); }

private:
    struct Batch;
    // One sync handed to the kernel (or made at once): of a temporary file or a directory.
    struct Sync {
        Batch* batch = nullptr;
        int fd = -1;
        int error = 0;
    };
    struct File {
        AtomicWrite write;
        std::string temporary;
        Sync sync;
    };
    struct Directory {
        std::string path;
        Sync sync;
        std::vector<size_t> files;  // renamed into it
    };
    struct Batch {
        std::vector<File> files;
        std::vector<Directory> directories;
        size_t pending = 0;
        bool renamed = false;
        bool finished = false;
    };

    // Makes the descriptor readable, for a batch that moved on without the kernel.
    void Signal();
    void Submit(Sync& sync);
    void Completed(Sync& sync, int error);
    bool Reap(bool wait);
    void Advance();
    void Rename(Batch& batch);
    void Finish(Batch& batch);

    std::deque<std::unique_ptr<Batch>> m_batches;
    bool m_opened = false;   // the kernel's context and the eventfd asked for (or not wanted)
    uint64_t m_context = 0;  // the kernel's context for the syncs; 0: none
    int m_event = -1;        // eventfd the kernel signals as syncs finish
    size_t m_inKernel = 0;   // syncs submitted and not yet reaped
};
