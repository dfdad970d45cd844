/*
 * loadedcatalog.h: the stub's real message catalog in CatalogBuffer, as
 * start-up leaves it, for host tests of code that shows catalog texts.
 * Register it once per test program:
 *     ::testing::AddGlobalTestEnvironment(new LoadedCatalog);
 */
#ifndef TVSE_LOADEDCATALOG_H
#define TVSE_LOADEDCATALOG_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "core.h"

class LoadedCatalog : public ::testing::Environment {
public:
    void SetUp() override
    {
        buffer.assign(CATALOG_BUFFER_SIZE, 0);
        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        z.next_in = const_cast<Bytef *>(MessageCatalog);
        z.avail_in = MessageCatalogSize;
        z.next_out = buffer.data();
        z.avail_out = (uInt)buffer.size();
        ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        inflateEnd(&z);
        CatalogBuffer = buffer.data();
    }
    std::vector<uint8_t> buffer;
};

#endif
