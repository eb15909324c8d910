// The common test fixture: a fake drive and a fake heap behind a callback
// table, with the protocol and heap checks run after every test.
#ifndef DISCFS_TESTS_HOST_FIXTURE_H
#define DISCFS_TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failure_sweep.h"
#include "support/fake_drive.h"
#include "support/fake_heap.h"

class HostFixture : public ::testing::Test {
protected:
    explicit HostFixture(uint32_t sectorSize = 2048) : drive(sectorSize)
    {
        table = drive.table(heap.mallocFunction(), heap.freeFunction());
    }

    void TearDown() override
    {
        for (const std::string &v : drive.violations)
            ADD_FAILURE() << "drive protocol: " << v;
        for (const std::string &v : heap.violations)
            ADD_FAILURE() << "heap: " << v;
    }

    // The commands since the last clearLog(), one line each.
    std::vector<std::string> commandLog() const
    {
        std::vector<std::string> log;
        for (const fake::Command &c : drive.commands)
            log.push_back(fake::describe(c));
        return log;
    }

    static std::string read10(uint32_t lba, uint32_t count, uint32_t sectorSize = 2048)
    {
        return "READ10 lba=" + std::to_string(lba) + " count=" + std::to_string(count) +
               " len=" + std::to_string(count * sectorSize);
    }

    // An image whose every byte tells where it lies: byte i holds (i * 7 + i / 2048) mod 251.
    static std::vector<uint8_t> patternImage(size_t bytes)
    {
        std::vector<uint8_t> v(bytes);
        for (size_t i = 0; i < bytes; ++i)
            v[i] = uint8_t((i * 7 + i / 2048) % 251);
        return v;
    }

    fake::FakeDrive drive;
    fake::FakeHeap heap;
    tagCDFS_UDF_CALLBACK_TABLE table;
};

#define EXPECT_SWEEP_OK(report) EXPECT_TRUE((report).ok()) << (report).text()

#endif
