// libFuzzer target: any file contents either load or raise IspError; the
// image buffer always covers the padded length.

#include "isp/IspContext.h"
#include "isp/IspHost.h"
#include "isp/IspImage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int format : {1, 0}) {
        IspContext context;
        context.fileFormat = format;
        try {
            IspLoadImageBytes(context, data, size);
        } catch (const IspError&) {
            continue;
        }
        if (context.image.size() < context.imageLength || context.imageLength % 4 != 0 ||
            (context.baseAddress & 0x3FFFFF) != 0)
            std::abort();
    }
    return 0;
}
