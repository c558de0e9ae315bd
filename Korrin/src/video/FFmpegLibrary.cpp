/*
 * Loads avutil, avcodec and avformat at run time and fills one shared table of function pointers,
 * which the video code calls instead of linking to FFmpeg. Either every listed function is
 * resolved or construction throws, so callers need not check single pointers.
 */
#include "video/FFmpegLibrary.h"

#include "ferrow/Trace.h"

#include <QLibrary>

#include <exception>

#include <stdexcept>
#include <string>

namespace Korrin {

namespace {

// Loads the library of the major version the code was built against and resolves each named function.
class Loader
{
public:
    Loader(const char* name, int majorVersion)
        : m_library(QString::fromLatin1(name), majorVersion)
        , m_name(name)
    {
        if (!m_library.load())
            throw std::runtime_error("Cannot load lib" + m_name + ": " + m_library.errorString().toStdString());
    }

    template<typename Function>
    void resolve(Function& function, const char* symbol)
    {
        // Function is deduced from the table's member, so the pointer gets the type declared
        // there; the cast itself checks nothing.
        function = reinterpret_cast<Function>(m_library.resolve(symbol));
        if (!function)
            throw std::runtime_error("Cannot find " + std::string(symbol) + " in lib" + m_name);
    }

private:
    // QLibrary does not unload on destruction, so resolved pointers outlive the Loader.
    QLibrary m_library;
    std::string m_name;
};

} // namespace

// The member name doubles as the symbol name, so the two cannot drift apart.
#define BREVIA_RESOLVE(loader, function) loader.resolve(function, #function)

FFmpegLibrary::FFmpegLibrary()
{
    // The major version selects the binary whose structures match the headers compiled in.
    Loader util("avutil", LIBAVUTIL_VERSION_MAJOR);
    BREVIA_RESOLVE(util, av_frame_alloc);
    BREVIA_RESOLVE(util, av_frame_free);
    BREVIA_RESOLVE(util, av_frame_clone);
    BREVIA_RESOLVE(util, av_frame_unref);
    BREVIA_RESOLVE(util, av_dict_set);
    BREVIA_RESOLVE(util, av_dict_free);

    Loader codec("avcodec", LIBAVCODEC_VERSION_MAJOR);
    BREVIA_RESOLVE(codec, av_packet_alloc);
    BREVIA_RESOLVE(codec, av_packet_free);
    BREVIA_RESOLVE(codec, av_new_packet);
    BREVIA_RESOLVE(codec, avcodec_find_decoder_by_name);
    BREVIA_RESOLVE(codec, avcodec_find_encoder_by_name);
    BREVIA_RESOLVE(codec, avcodec_alloc_context3);
    BREVIA_RESOLVE(codec, avcodec_free_context);
    BREVIA_RESOLVE(codec, avcodec_open2);
    BREVIA_RESOLVE(codec, avcodec_send_packet);
    BREVIA_RESOLVE(codec, avcodec_receive_frame);
    BREVIA_RESOLVE(codec, avcodec_send_frame);
    BREVIA_RESOLVE(codec, avcodec_receive_packet);

    Loader format("avformat", LIBAVFORMAT_VERSION_MAJOR);
    BREVIA_RESOLVE(format, avformat_network_init);
}

#undef BREVIA_RESOLVE

const FFmpegLibrary& FFmpegLibrary::instance()
{
    // A failed load throws out of the initialisation, which the next call tries again.
    static const FFmpegLibrary library;
    return library;
}

// For callers that can do without FFmpeg: a failed load is traced under the caller's name and
// gives null instead of an exception.
const FFmpegLibrary* FFmpegLibrary::tryInstance(const char* caller)
{
    try {
        return &instance();
    } catch (const std::exception& e) {
        Ferrow::Trace::error("%s # %s", caller, e.what());
        return nullptr;
    }
}

} // namespace Korrin
