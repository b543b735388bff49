// Lists the active render endpoints through the Core Audio API, as the first
// program of a fresh wine prefix to do so: wine writes the endpoints' registry
// keys (MMDevices\Audio\Render\{id}) only then, where Windows has them from
// the device's installation on. The end-to-end run calls it before the
// launcher starts, so the launcher's registry inventory finds the devices.
//   endpoint_lister <out file>
//     writes one endpoint id a line (UTF-8); exit code 0 when there is one.
#include <windows.h>
#include <mmdeviceapi.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
  std::string ids;
  int count = 0;
  IMMDeviceEnumerator* enumerator = nullptr;
  if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                 reinterpret_cast<void**>(&enumerator)))) {
    IMMDeviceCollection* devices = nullptr;
    if (SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &devices))) {
      UINT total = 0;
      devices->GetCount(&total);
      for (UINT i = 0; i < total; ++i) {
        IMMDevice* device = nullptr;
        if (FAILED(devices->Item(i, &device))) continue;
        wchar_t* id = nullptr;
        if (SUCCEEDED(device->GetId(&id)) && id != nullptr) {
          char utf8[512];
          const int bytes = WideCharToMultiByte(CP_UTF8, 0, id, -1, utf8, sizeof utf8, nullptr, nullptr);
          if (bytes > 1) {
            ids.append(utf8, static_cast<size_t>(bytes - 1));
            ids += '\n';
            ++count;
          }
          CoTaskMemFree(id);
        }
        device->Release();
      }
      devices->Release();
    }
    enumerator->Release();
  }
  CoUninitialize();
  if (FILE* out = _wfopen(argv[1], L"wb")) {
    std::fwrite(ids.data(), 1, ids.size(), out);
    std::fclose(out);
  }
  return count > 0 ? 0 : 1;
}
