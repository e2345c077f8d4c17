// A folder on a file system that is full, for the tests of what the server
// does when a disk fills up: a small tmpfs mounted for the test, in which
// the test first puts what should survive, then fill() takes every free
// block, so that writing a byte more fails with "No space left on device".
//
// Mounting needs root (as in CI); elsewhere available() is false and
// skip_reason() says why, for GTEST_SKIP.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace dnc::test
{

class FullFolder
{
public:
    FullFolder();
    ~FullFolder();
    FullFolder(const FullFolder &) = delete;
    FullFolder &operator=(const FullFolder &) = delete;

    bool available() const { return mounted_; }
    QString skip_reason() const { return skip_reason_; }
    // The folder, with a trailing "/".
    QString path() const { return dir_.path() + QLatin1Char('/'); }

    // Takes every free block (a hidden file ".filler" in the folder).
    void fill();
    // Frees the blocks fill() took.
    void make_room();

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    QString skip_reason_;
};

} // namespace dnc::test
