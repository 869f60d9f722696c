#pragma once

// The plant view's page, script, style and chart library, built into the program (web_files.cpp is made at
// build time from tools/plant/web/ and the pinned chart library): the page loads nothing from elsewhere.

#include <cstddef>

struct WebFile
{
    const char* path;         // as requested: "/", "/app.js", ...
    const char* content_type;
    const unsigned char* data;
    std::size_t size;
};

// The served files, ending with one whose path is null.
extern const WebFile web_files[];
