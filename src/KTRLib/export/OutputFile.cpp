/*
 * Buffers writes in a 64 KiB put area and sends them to a descriptor on "<path>.partial",
 * recording the errno of the first failure and writing nothing after it. The calls go in order:
 * close, then publish, which keeps the earlier file aside and renames the partial file over the
 * path, then either settle or unpublish. discard, also run by the destructor, removes the partial
 * file unless publish moved it.
 */
#include "export/OutputFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/FileTransfer.h"

namespace {
constexpr size_t BUFFER_SIZE = 1 << 16;
}  // namespace

OutputFile::OutputFile(const std::string& path)
    : name(path), partial(path + ".partial"), buffer(BUFFER_SIZE), out(this) {
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        failed = true;
        error = errno;
        // A bad stream refuses every later insertion, so callers can write without testing isOpen.
        out.setstate(std::ios::badbit);
        return;
    }
    setp(buffer.data(), buffer.data() + buffer.size());
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::writeAll(const char* data, size_t size) {
    if (failed) return false;
    if (FileTransfer::writeAll(fd, data, size)) return true;
    failed = true;
    error = errno;
    return false;
}

bool OutputFile::drain() {
    // The put area is reset before the write, so after a failure the buffer keeps taking bytes
    // that writeAll drops without touching the descriptor.
    const size_t used = size_t(pptr() - pbase());
    setp(buffer.data(), buffer.data() + buffer.size());
    return writeAll(buffer.data(), used);
}

int OutputFile::overflow(int c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize OutputFile::xsputn(const char* data, std::streamsize size) {
    const size_t n = size_t(size);
    if (n <= size_t(epptr() - pptr())) {
        std::memcpy(pptr(), data, n);
        pbump(int(n));
        return size;
    }
    if (!drain()) return 0;
    // Data at least as large as the buffer goes straight to the file, while smaller data fits the
    // freshly drained buffer.
    if (n >= buffer.size()) return writeAll(data, n) ? size : 0;
    std::memcpy(pptr(), data, n);
    pbump(int(n));
    return size;
}

int OutputFile::sync() { return drain() ? 0 : -1; }

bool OutputFile::close() {
    if (fd < 0) return !failed;
    drain();
    if (::close(fd) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    fd = -1;
    return !failed;
}

bool OutputFile::publish() {
    if (!close()) return false;
    // The earlier file is kept under a second name before the rename, so the publish can still be
    // taken back.
    if (!replaced.keep(name)) {
        failed = true;
        error = replaced.error();
        return false;
    }
    if (::rename(partial.c_str(), name.c_str()) == 0) {
        partial.clear();
        return true;
    }
    failed = true;
    error = errno;
    // The rename failed and the path was never replaced, so release undoes keep; only its failure
    // marks the path as changed.
    if (!replaced.release()) backError = replaced.error();
    return false;
}

bool OutputFile::unpublish() {
    if (replaced.holdsFile()) {
        if (replaced.putBack()) return true;
        backError = replaced.error();
        return false;
    }
    if (::unlink(name.c_str()) == 0 || errno == ENOENT) return true;
    backError = errno;
    return false;
}

void OutputFile::settle() { replaced.drop(); }

std::string OutputFile::whatIsLeft() const {
    const std::string why = std::strerror(backError);
    if (replaced.holdsFile())
        return "the earlier " + name + " could not be put back (" + why + "): it is kept as " + replaced.keptName();
    return "the new " + name + " could not be removed (" + why + ")";
}

void OutputFile::discard() {
    close();
    // After a successful publish partial is empty, so the published file stays.
    if (!partial.empty()) ::unlink(partial.c_str());
    partial.clear();
}

std::string OutputFile::failure() const {
    if (!failed) return std::string();
    return error != 0 ? std::string(std::strerror(error)) : std::string("not written in full");
}
