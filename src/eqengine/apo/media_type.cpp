#include "eqengine/apo/media_type.h"

#include <ks.h>
#include <ksmedia.h>

#include <atomic>
#include <cstring>
#include <new>

namespace nimbo::eqengine::apo {

namespace {

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT and _PCM: the wave format tag in the first
// field of the base GUID 00000000-0000-0010-8000-00aa00389b71.
constexpr GUID SubtypeFor(WORD tag) {
  return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}
constexpr GUID kFloatSubtype = SubtypeFor(WAVE_FORMAT_IEEE_FLOAT);

DWORD DefaultMask(std::uint32_t channels) {
  switch (channels) {
    case 1:
      return SPEAKER_FRONT_CENTER;
    case 2:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    case 4:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 6:
      return KSAUDIO_SPEAKER_5POINT1;
    case 8:
      return KSAUDIO_SPEAKER_7POINT1_SURROUND;
    default:
      return 0;
  }
}

class MediaType final : public IAudioMediaType {
 public:
  explicit MediaType(const WAVEFORMATEXTENSIBLE& format) : format_(format) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IAudioMediaType)) {
      *object = static_cast<IAudioMediaType*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override {
    if (compressed == nullptr) return E_POINTER;
    *compressed = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) override {
    if (other == nullptr || flags == nullptr) return E_POINTER;
    *flags = 0;
    const WAVEFORMATEX* theirs = other->GetAudioFormat();
    if (theirs == nullptr) return S_FALSE;
    if (theirs->wFormatTag == format_.Format.wFormatTag) *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
    const std::size_t size = sizeof(WAVEFORMATEX) + format_.Format.cbSize;
    if (sizeof(WAVEFORMATEX) + theirs->cbSize == size && std::memcmp(theirs, &format_, size) == 0) {
      *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA |
                AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
      return S_OK;
    }
    return S_FALSE;
  }
  const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override { return &format_.Format; }
  HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* out) override {
    if (out == nullptr) return E_POINTER;
    const WAVEFORMATEX& base = format_.Format;
    const bool extensible = base.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    out->guidFormatType = extensible ? format_.SubFormat : SubtypeFor(base.wFormatTag);
    out->dwSamplesPerFrame = base.nChannels;
    out->dwBytesPerSampleContainer = base.nChannels == 0 ? 0 : base.nBlockAlign / base.nChannels;
    out->dwValidBitsPerSample = extensible ? format_.Samples.wValidBitsPerSample : base.wBitsPerSample;
    out->fFramesPerSecond = static_cast<FLOAT>(base.nSamplesPerSec);
    out->dwChannelMask = extensible ? format_.dwChannelMask : DefaultMask(base.nChannels);
    return S_OK;
  }

 private:
  ~MediaType() = default;

  std::atomic<ULONG> references_{1};
  WAVEFORMATEXTENSIBLE format_;
};

}  // namespace

std::optional<StreamFormat> ReadFormat(IAudioMediaType* type) {
  if (type == nullptr) return std::nullopt;
  BOOL compressed = TRUE;
  if (FAILED(type->IsCompressedFormat(&compressed)) || compressed) return std::nullopt;
  UNCOMPRESSEDAUDIOFORMAT format{};
  if (FAILED(type->GetUncompressedAudioFormat(&format))) return std::nullopt;
  StreamFormat result;
  result.is_float32 = format.guidFormatType == kFloatSubtype && format.dwBytesPerSampleContainer == 4 &&
                      format.dwValidBitsPerSample == 32;
  result.channels = format.dwSamplesPerFrame;
  result.frames_per_second = format.fFramesPerSecond;
  result.channel_mask = format.dwChannelMask;
  return result;
}

IAudioMediaType* CreateFloatMediaType(std::uint32_t channels, std::uint32_t frames_per_second,
                                      std::uint32_t channel_mask) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = static_cast<WORD>(channels);
  format.Format.nSamplesPerSec = frames_per_second;
  format.Format.wBitsPerSample = 32;
  format.Format.nBlockAlign = static_cast<WORD>(channels * 4);
  format.Format.nAvgBytesPerSec = frames_per_second * channels * 4;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = 32;
  format.dwChannelMask = channel_mask != 0 ? channel_mask : DefaultMask(channels);
  format.SubFormat = kFloatSubtype;
  return new (std::nothrow) MediaType(format);
}

IAudioMediaType* CreatePcm16MediaType(std::uint32_t channels, std::uint32_t frames_per_second) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_PCM;
  format.Format.nChannels = static_cast<WORD>(channels);
  format.Format.nSamplesPerSec = frames_per_second;
  format.Format.wBitsPerSample = 16;
  format.Format.nBlockAlign = static_cast<WORD>(channels * 2);
  format.Format.nAvgBytesPerSec = frames_per_second * channels * 2;
  format.Format.cbSize = 0;
  return new (std::nothrow) MediaType(format);
}

}  // namespace nimbo::eqengine::apo
