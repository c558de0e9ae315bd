#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

namespace Korrin {

// FFmpeg's codec libraries, loaded when video is first coded. libavcodec and libavformat pull in
// some hundred and thirty libraries (every codec the distribution builds); linked, every process
// that uses libKorrin would load and relocate them at start although most never code a frame.
// The members are FFmpeg's own functions under their own names.
class FFmpegLibrary
{
public:
    // The loaded libraries; throws std::runtime_error naming the library or function that is missing.
    // Loaded once per process, never unloaded.
    static const FFmpegLibrary& instance();
    // The same, or null after logging under the caller's name why the libraries are not there.
    static const FFmpegLibrary* tryInstance(const char* caller);

    decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
    decltype(&::av_frame_free) av_frame_free = nullptr;
    decltype(&::av_frame_clone) av_frame_clone = nullptr;
    decltype(&::av_frame_unref) av_frame_unref = nullptr;
    decltype(&::av_dict_set) av_dict_set = nullptr;
    decltype(&::av_dict_free) av_dict_free = nullptr;
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_new_packet) av_new_packet = nullptr;
    decltype(&::avcodec_find_decoder_by_name) avcodec_find_decoder_by_name = nullptr;
    decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name = nullptr;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
    decltype(&::avcodec_send_frame) avcodec_send_frame = nullptr;
    decltype(&::avcodec_receive_packet) avcodec_receive_packet = nullptr;
    decltype(&::avformat_network_init) avformat_network_init = nullptr;

private:
    FFmpegLibrary();
};

} // namespace Korrin
