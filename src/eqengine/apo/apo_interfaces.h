// The Windows audio engine's interfaces for audio processing objects (APOs),
// declared here because the mingw-w64 headers do not carry them.
//
// Reference: Windows SDK 10.0.22621.0 (Windows 11, version 22H2), the
// interface definitions audioenginebaseapo.idl and audiomediatype.idl as
// documented in the Windows driver and SDK reference pages. Interface ids,
// method order, argument lists and structure layouts follow that reference
// exactly: the audio engine calls these objects through their virtual tables,
// so a slot in the wrong place compiles and then crashes in the audio
// service. The layouts are pinned by static_asserts below (x64).
//
// APO_CONNECTION_PROPERTY, APO_BUFFER_FLAGS and HNSTIME come from the
// toolchain's <audioapotypes.h>, which has them. mingw ignores
// __declspec(uuid), so every interface id is stated with __CRT_UUID_DECL,
// which makes __uuidof work.
#pragma once

#include <windows.h>
#include <unknwn.h>
#include <mmreg.h>
#include <mmdeviceapi.h>
#include <propsys.h>
#include <audioapotypes.h>

#include <cstddef>

// ---------------------------------------------------------------------------
// audiomediatype.idl

struct UNCOMPRESSEDAUDIOFORMAT {
  GUID guidFormatType;
  DWORD dwSamplesPerFrame;
  DWORD dwBytesPerSampleContainer;
  DWORD dwValidBitsPerSample;
  FLOAT fFramesPerSecond;
  DWORD dwChannelMask;
};

// IAudioMediaType::IsEqual result bits.
inline constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES = 0x00000002;
inline constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_DATA = 0x00000004;
inline constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x00000008;

struct IAudioMediaType : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) = 0;
  virtual const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) = 0;
};
__CRT_UUID_DECL(IAudioMediaType, 0x4e997f73, 0xb71f, 0x4798, 0x87, 0x3b, 0xed, 0x7d, 0xfc, 0xf1, 0x5b, 0x4d)

// ---------------------------------------------------------------------------
// audioenginebaseapo.idl: results (facility 0x87D)

inline constexpr HRESULT APOERR_ALREADY_INITIALIZED = static_cast<HRESULT>(0x887D0001);
inline constexpr HRESULT APOERR_NOT_INITIALIZED = static_cast<HRESULT>(0x887D0002);
inline constexpr HRESULT APOERR_FORMAT_NOT_SUPPORTED = static_cast<HRESULT>(0x887D0003);
inline constexpr HRESULT APOERR_INVALID_APO_CLSID = static_cast<HRESULT>(0x887D0004);
inline constexpr HRESULT APOERR_BUFFERS_OVERLAP = static_cast<HRESULT>(0x887D0005);
inline constexpr HRESULT APOERR_ALREADY_UNLOCKED = static_cast<HRESULT>(0x887D0006);
inline constexpr HRESULT APOERR_NUM_CONNECTIONS_INVALID = static_cast<HRESULT>(0x887D0007);
inline constexpr HRESULT APOERR_INVALID_OUTPUT_MAXFRAMECOUNT = static_cast<HRESULT>(0x887D0008);
inline constexpr HRESULT APOERR_INVALID_CONNECTION_FORMAT = static_cast<HRESULT>(0x887D0009);
inline constexpr HRESULT APOERR_APO_LOCKED = static_cast<HRESULT>(0x887D000A);

// Structure signatures: the four characters as a multi-character constant.
inline constexpr UINT32 APO_CONNECTION_DESCRIPTOR_SIGNATURE = 0x41434453;  // 'ACDS'
inline constexpr UINT32 APO_CONNECTION_PROPERTY_SIGNATURE = 0x41435053;    // 'ACPS'

// The frame rates and channel counts the audio engine works with.
inline constexpr double AUDIO_MIN_FRAMERATE = 10.0;
inline constexpr double AUDIO_MAX_FRAMERATE = 384000.0;
inline constexpr UINT32 AUDIO_MIN_CHANNELS = 1;
inline constexpr UINT32 AUDIO_MAX_CHANNELS = 4096;

// ---------------------------------------------------------------------------
// audioenginebaseapo.idl: types

enum APO_CONNECTION_BUFFER_TYPE {
  APO_CONNECTION_BUFFER_TYPE_ALLOCATED = 0,
  APO_CONNECTION_BUFFER_TYPE_EXTERNAL = 1,
  APO_CONNECTION_BUFFER_TYPE_DEPENDANT = 2,
};

struct APO_CONNECTION_DESCRIPTOR {
  APO_CONNECTION_BUFFER_TYPE Type;
  UINT_PTR pBuffer;
  UINT32 u32MaxFrameCount;
  IAudioMediaType* pFormat;
  UINT32 u32Signature;
};

enum APO_FLAG {
  APO_FLAG_NONE = 0x0,
  APO_FLAG_INPLACE = 0x1,
  APO_FLAG_SAMPLESPERFRAME_MUST_MATCH = 0x2,
  APO_FLAG_FRAMESPERSECOND_MUST_MATCH = 0x4,
  APO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x8,
  APO_FLAG_MIXER = 0x10,
  APO_FLAG_DEFAULT = 0x2 | 0x4 | 0x8,
};

// Variable length: u32NumAPOInterfaces ids follow from iidAPOInterfaceList.
struct APO_REG_PROPERTIES {
  CLSID clsid;
  APO_FLAG Flags;
  WCHAR szFriendlyName[256];
  WCHAR szCopyrightInfo[256];
  UINT32 u32MajorVersion;
  UINT32 u32MinorVersion;
  UINT32 u32MinInputConnections;
  UINT32 u32MaxInputConnections;
  UINT32 u32MinOutputConnections;
  UINT32 u32MaxOutputConnections;
  UINT32 u32MaxInstances;
  UINT32 u32NumAPOInterfaces;
  IID iidAPOInterfaceList[1];
};

struct APOInitBaseStruct {
  UINT32 cbSize;
  CLSID clsid;
};

// What IAudioProcessingObject::Initialize receives for a system effect
// (Windows Vista and 7) ...
struct APOInitSystemEffects {
  APOInitBaseStruct APOInit;
  IPropertyStore* pAPOEndpointProperties;
  IPropertyStore* pAPOSystemEffectsProperties;
  void* pReserved;
  IMMDeviceCollection* pDeviceCollection;
};

// ... and from Windows 8.1 on.
struct APOInitSystemEffects2 {
  APOInitBaseStruct APOInit;
  IPropertyStore* pAPOEndpointProperties;
  IPropertyStore* pAPOSystemEffectsProperties;
  void* pReserved;
  IMMDeviceCollection* pDeviceCollection;
  UINT nSoftwareIoDeviceInCollection;
  UINT nSoftwareIoConnectorIndex;
  GUID AudioProcessingMode;
  BOOL InitializeForDiscoveryOnly;
};

// ---------------------------------------------------------------------------
// audioenginebaseapo.idl: interfaces, each method in its virtual table slot

struct IAudioProcessingObjectRT : public IUnknown {
  virtual void STDMETHODCALLTYPE APOProcess(UINT32 u32NumInputConnections,
                                            APO_CONNECTION_PROPERTY** ppInputConnections,
                                            UINT32 u32NumOutputConnections,
                                            APO_CONNECTION_PROPERTY** ppOutputConnections) = 0;
  virtual UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 u32OutputFrameCount) = 0;
  virtual UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 u32InputFrameCount) = 0;
};
__CRT_UUID_DECL(IAudioProcessingObjectRT, 0x9e1d6a6d, 0xddbc, 0x4e95, 0xa4, 0xc7, 0xad, 0x64, 0xba, 0x37, 0x84, 0x6c)

struct IAudioProcessingObjectVBR : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CalcMaxInputFrames(UINT32 u32MaxOutputFrameCount, UINT32* pu32InputFrameCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE CalcMaxOutputFrames(UINT32 u32MaxInputFrameCount,
                                                        UINT32* pu32OutputFrameCount) = 0;
};
__CRT_UUID_DECL(IAudioProcessingObjectVBR, 0x7ba1db8f, 0x78ad, 0x49cd, 0x95, 0x91, 0xf7, 0x9d, 0x80, 0xa1, 0x7c, 0x81)

struct IAudioProcessingObjectConfiguration : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 u32NumInputConnections,
                                                   APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                                   UINT32 u32NumOutputConnections,
                                                   APO_CONNECTION_DESCRIPTOR** ppOutputConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockForProcess() = 0;
};
__CRT_UUID_DECL(IAudioProcessingObjectConfiguration, 0x0e5ed805, 0xaba6, 0x49c3, 0x8f, 0x9a, 0x2b, 0x8c, 0x88, 0x9c,
                0x4f, 0xa8)

struct IAudioProcessingObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* pTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(UINT32 cbDataSize, BYTE* pbyData) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* pOppositeFormat,
                                                           IAudioMediaType* pRequestedInputFormat,
                                                           IAudioMediaType** ppSupportedInputFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* pOppositeFormat,
                                                            IAudioMediaType* pRequestedOutputFormat,
                                                            IAudioMediaType** ppSupportedOutputFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* pu32ChannelCount) = 0;
};
__CRT_UUID_DECL(IAudioProcessingObject, 0xfd7f2b29, 0x24d0, 0x4b5c, 0xb1, 0x77, 0x59, 0x2c, 0x39, 0xf9, 0xca, 0x10)

// The marker interface of a system effect: no methods of its own.
struct IAudioSystemEffects : public IUnknown {};
__CRT_UUID_DECL(IAudioSystemEffects, 0x5fa00f27, 0xadd6, 0x499a, 0x8a, 0x9d, 0x6b, 0x98, 0x52, 0x1f, 0xa7, 0x5b)

// Windows 8.1 and later.
struct IAudioSystemEffects2 : public IAudioSystemEffects {
  virtual HRESULT STDMETHODCALLTYPE GetEffectsList(LPGUID* ppEffectsIds, UINT* pcEffects, HANDLE Event) = 0;
};
__CRT_UUID_DECL(IAudioSystemEffects2, 0xbafe99d2, 0x7436, 0x44ce, 0x9e, 0x0e, 0x4d, 0x89, 0xaf, 0xbf, 0xff, 0x56)

// ---------------------------------------------------------------------------
// Layout checks (x64, the only target the audio engine loads us in).

static_assert(sizeof(void*) == 8, "the audio engine of 64-bit Windows loads 64-bit effects only");
static_assert(sizeof(UNCOMPRESSEDAUDIOFORMAT) == 36);
static_assert(sizeof(APO_CONNECTION_PROPERTY) == 24);
static_assert(offsetof(APO_CONNECTION_PROPERTY, u32ValidFrameCount) == 8);
static_assert(offsetof(APO_CONNECTION_PROPERTY, u32BufferFlags) == 12);
static_assert(offsetof(APO_CONNECTION_PROPERTY, u32Signature) == 16);
static_assert(sizeof(APO_CONNECTION_DESCRIPTOR) == 40);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, pBuffer) == 8);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, u32MaxFrameCount) == 16);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, pFormat) == 24);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, u32Signature) == 32);
static_assert(offsetof(APO_REG_PROPERTIES, szFriendlyName) == 20);
static_assert(offsetof(APO_REG_PROPERTIES, u32MajorVersion) == 1044);
static_assert(offsetof(APO_REG_PROPERTIES, iidAPOInterfaceList) == 1076);
static_assert(sizeof(APO_REG_PROPERTIES) == 1092);
static_assert(sizeof(APOInitBaseStruct) == 20);
static_assert(sizeof(APOInitSystemEffects) == 56);
static_assert(offsetof(APOInitSystemEffects, pAPOEndpointProperties) == 24);
static_assert(offsetof(APOInitSystemEffects, pDeviceCollection) == 48);
static_assert(sizeof(APOInitSystemEffects2) == 88);
static_assert(offsetof(APOInitSystemEffects2, nSoftwareIoDeviceInCollection) == 56);
static_assert(offsetof(APOInitSystemEffects2, AudioProcessingMode) == 64);
static_assert(offsetof(APOInitSystemEffects2, InitializeForDiscoveryOnly) == 80);
