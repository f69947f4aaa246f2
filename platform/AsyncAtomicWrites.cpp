#include "platform/AsyncAtomicWrites.h"

#include "platform/AtomicWriteSteps.h"

#include <cerrno>
#include <ctime>
#include <linux/aio_abi.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Syncs the kernel holds at once for one writer; a sync beyond them is made at once.
constexpr long kSlots = 128;
// Finished syncs taken by one call.
constexpr long kReapAtOnce = 64;

}  // namespace

CAsyncAtomicWrites::CAsyncAtomicWrites(bool inKernel) : m_opened(!inKernel) {}

CAsyncAtomicWrites::~CAsyncAtomicWrites()
{
    Collect(true);
    m_batches.clear();
    if (m_context != 0)
        syscall(SYS_io_destroy, static_cast<aio_context_t>(m_context));
    if (m_event >= 0)
        close(m_event);
}

void CAsyncAtomicWrites::Start(std::span<AtomicWrite> writes)
{
    // Set up at the first batch with files: a writer that never writes a
    // file holds no kernel context.
    if (!m_opened && !writes.empty()) {
        m_opened = true;
        m_event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        aio_context_t context = 0;
        if (syscall(SYS_io_setup, kSlots, &context) == 0)
            m_context = context;
    }
    auto batch = std::make_unique<Batch>();
    batch->files.resize(writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        File& file = batch->files[i];
        file.write = writes[i];
        file.sync.batch = batch.get();
        file.sync.fd = WriteTemporaryFile(file.write, file.temporary);
        file.write.bytes = {};  // written: the caller's bytes are not needed any more
    }
    for (File& file : batch->files)
        if (file.sync.fd >= 0)
            Submit(file.sync);
    const bool ready = batch->pending == 0;
    m_batches.push_back(std::move(batch));
    if (ready)
        Signal();
}

void CAsyncAtomicWrites::Signal()
{
    if (m_event < 0)
        return;
    const uint64_t one = 1;
    if (write(m_event, &one, sizeof one) < 0) {
        // The counter is already non-zero: the descriptor is readable anyway.
    }
}

void CAsyncAtomicWrites::Submit(Sync& sync)
{
    ++sync.batch->pending;
    if (m_context != 0) {
        iocb block{};
        block.aio_fildes = static_cast<uint32_t>(sync.fd);
        block.aio_lio_opcode = IOCB_CMD_FSYNC;
        block.aio_data = reinterpret_cast<uintptr_t>(&sync);
        if (m_event >= 0) {
            block.aio_flags = IOCB_FLAG_RESFD;
            block.aio_resfd = static_cast<uint32_t>(m_event);
        }
        iocb* list[1] = {&block};
        if (syscall(SYS_io_submit, static_cast<aio_context_t>(m_context), 1L, list) == 1) {
            ++m_inKernel;
            return;
        }
    }
    // No asynchronous sync for this one (none at all, the slots are full, or
    // the file system takes none): it is made now.
    Completed(sync, fsync(sync.fd) == 0 ? 0 : errno);
    Signal();
}

void CAsyncAtomicWrites::Completed(Sync& sync, int error)
{
    sync.error = error;
    --sync.batch->pending;
}

bool CAsyncAtomicWrites::Reap(bool wait)
{
    if (m_event >= 0) {
        uint64_t count;
        if (read(m_event, &count, sizeof count) < 0) {
            // Nothing signalled since the last read.
        }
    }
    bool any = false;
    while (m_inKernel > 0) {
        io_event events[kReapAtOnce];
        timespec now{0, 0};
        const bool block = wait && !any;
        long got = syscall(SYS_io_getevents, static_cast<aio_context_t>(m_context), block ? 1L : 0L, kReapAtOnce,
                           events, block ? nullptr : &now);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (long j = 0; j < got; ++j) {
            Sync& sync = *reinterpret_cast<Sync*>(static_cast<uintptr_t>(events[j].data));
            --m_inKernel;
            const long long result = events[j].res;
            if (result == -EINVAL)  // the file system takes no asynchronous sync
                Completed(sync, fsync(sync.fd) == 0 ? 0 : errno);
            else
                Completed(sync, result < 0 ? static_cast<int>(-result) : 0);
        }
        any = true;
        if (got < kReapAtOnce)
            break;
    }
    return any;
}

void CAsyncAtomicWrites::Collect(bool wait)
{
    Reap(false);
    Advance();
    while (wait && std::any_of(m_batches.begin(), m_batches.end(), [](const auto& b) { return !b->finished; })) {
        if (!Reap(true))
            break;  // nothing is in the kernel's hands: no sync can come
        Advance();
    }
}

// Batches are renamed in their order, each once its files are synced; a
// renamed batch whose directory syncs have finished is finished.
void CAsyncAtomicWrites::Advance()
{
    for (const auto& batch : m_batches) {
        if (!batch->renamed) {
            if (batch->pending > 0)
                break;
            Rename(*batch);
        }
        if (!batch->finished && batch->pending == 0)
            Finish(*batch);
    }
}

void CAsyncAtomicWrites::Rename(Batch& batch)
{
    batch.renamed = true;
    std::vector<size_t> synced;
    for (size_t i = 0; i < batch.files.size(); ++i) {
        File& file = batch.files[i];
        if (file.sync.fd < 0)
            continue;  // failed before its sync
        const bool ok = CloseSyncedFile(file.write, file.sync.fd, file.temporary, file.sync.error);
        file.sync.fd = -1;
        if (ok)
            synced.push_back(i);
    }
    for (size_t i : synced) {
        File& file = batch.files[i];
        if (!RenameTemporaryFile(file.write, file.temporary))
            continue;
        const std::string dir = DirectoryOfPath(file.write.path);
        auto known = std::find_if(batch.directories.begin(), batch.directories.end(),
                                  [&](const Directory& d) { return d.path == dir; });
        if (known == batch.directories.end()) {
            batch.directories.push_back(Directory{dir, {}, {}});
            known = batch.directories.end() - 1;
        }
        known->files.push_back(i);
    }
    // Submitted only now: the kernel holds addresses into the list.
    for (Directory& dir : batch.directories) {
        dir.sync.batch = &batch;
        dir.sync.fd = OpenDirectoryForSync(dir.path);
        if (dir.sync.fd < 0)
            dir.sync.error = errno;
        else
            Submit(dir.sync);
    }
}

void CAsyncAtomicWrites::Finish(Batch& batch)
{
    batch.finished = true;
    for (Directory& dir : batch.directories) {
        if (dir.sync.fd >= 0)
            close(dir.sync.fd);
        dir.sync.fd = -1;
        if (dir.sync.error != 0)
            for (size_t i : dir.files)
                batch.files[i].write.error = dir.sync.error;
        ObserveDirectorySynced(dir.path);
    }
}

bool CAsyncAtomicWrites::TakeFinished(std::vector<AtomicWrite>& writes)
{
    if (m_batches.empty() || !m_batches.front()->finished)
        return false;
    writes.clear();
    for (File& file : m_batches.front()->files)
        writes.push_back(std::move(file.write));
    m_batches.pop_front();
    return true;
}
