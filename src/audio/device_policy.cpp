#include "audio/device_policy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"

namespace kavro::audio {
namespace {

// Indexed by the interface-language index: en, es, pt, ru.
constexpr std::array<std::string_view, kUiLanguageCount> kDefaultReplacedText = {
    "Default mic is the Bluetooth headset “{}”. To keep it out of HFP mode (16 kHz “telephone” audio in Zoom), the tutor channel records from “{}”. Pick a mic explicitly in Settings to override.",
    "El micrófono predeterminado es el auricular Bluetooth «{}». Para evitar que pase al modo HFP (audio telefónico de 16 kHz en Zoom), el canal del profesor graba desde «{}». Elija otro micrófono en Ajustes si desea cambiarlo.",
    "O microfone padrão é o fone Bluetooth “{}”. Para evitar que ele entre no modo HFP (áudio telefônico de 16 kHz no Zoom), o canal do professor grava de “{}”. Selecione um microfone nas Configurações se você quiser alterar.",
    "Микрофон по умолчанию — Bluetooth-гарнитура «{}». Чтобы не переключать её в режим HFP (16 кГц, «телефонный» звук в Zoom), канал репетитора пишется с «{}». Выберите микрофон явно в настройках, если нужно иначе.",
};
constexpr std::array<std::string_view, kUiLanguageCount> kBluetoothOnlyText = {
    "The only microphone is the Bluetooth headset “{}”. Kavro does not open it automatically: that would switch the headset to HFP and degrade Zoom audio. Tutor channel is OFF. Connect a wired/USB mic, or select “{}” explicitly in Settings (Zoom quality will drop).",
    "El único micrófono disponible es el auricular Bluetooth «{}». Kavro no lo abre automáticamente para no activar el modo HFP ni degradar el audio de Zoom. El canal del profesor está DESACTIVADO. Conecte un micrófono por cable/USB o seleccione «{}» en Ajustes (la calidad de Zoom bajará).",
    "O único microfone disponível é o fone Bluetooth “{}”. A Kavro não o abre automaticamente para não mudar o fone para HFP e piorar o áudio do Zoom. O canal do professor está DESATIVADO. Conecte um microfone com fio/USB ou selecione “{}” nas Configurações (a qualidade do Zoom cairá).",
    "Единственный микрофон — Bluetooth-гарнитура «{}». Kavro не открывает его автоматически: это переключит гарнитуру в HFP и испортит звук в Zoom. Канал репетитора ОТКЛЮЧЁН. Подключите проводной/USB-микрофон или выберите «{}» явно в настройках (качество Zoom упадёт).",
};
constexpr std::array<std::string_view, kUiLanguageCount> kBluetoothSelectedText = {
    "Tutor channel records from the Bluetooth mic “{}”. The system will switch the headset to HFP (16 kHz mono): Zoom will sound like a phone call and the student's voice from the earbuds may leak into the tutor channel. Use the built-in, USB or wired mic for clean separation.",
    "El canal del profesor graba desde el micrófono Bluetooth «{}». El sistema cambiará el auricular al modo HFP (16 kHz mono): Zoom sonará como una llamada telefónica y la voz del alumno podría filtrarse al canal del profesor. Use el micrófono integrado, USB o por cable para una separación limpia.",
    "O canal do professor grava do microfone Bluetooth “{}”. O sistema mudará o fone para o modo HFP (16 kHz mono): o Zoom soará como uma ligação telefônica e a voz do aluno pode vazar para o canal do professor. Use o microfone interno, USB ou com fio para uma separação limpa.",
    "Канал репетитора пишется с Bluetooth-микрофона «{}». Система переключит гарнитуру в режим HFP (16 кГц, моно): звук в Zoom станет «телефонным», а голос ученика из наушников может попасть в канал репетитора. Для чистого разделения используйте встроенный, USB- или проводной микрофон.",
};
constexpr std::array<std::string_view, kUiLanguageCount> kAlreadyHfpText = {
    "Bluetooth headset “{}” is already in HFP mode (its mic is held by another app, e.g. Zoom). Kavro shares it; the student's voice may leak into the tutor channel. For clean separation use the built-in/USB mic in both Zoom and Kavro.",
    "El auricular Bluetooth «{}» ya está en modo HFP (su micrófono está en uso por otra aplicación, como Zoom). Kavro lo comparte; la voz del alumno puede filtrarse al canal del profesor. Para una separación limpia, use el micrófono integrado o USB tanto en Zoom como en Kavro.",
    "O fone Bluetooth “{}” já está no modo HFP (seu microfone está em uso por outro aplicativo, como o Zoom). A Kavro compartilha o dispositivo; a voz do aluno pode vazar para o canal do professor. Para uma separação limpa, use o microfone interno ou USB tanto no Zoom quanto na Kavro.",
    "Bluetooth-гарнитура «{}» уже в режиме HFP (её микрофон занят другим приложением, например Zoom). Kavro пишет с неё же; голос ученика может просачиваться в канал репетитора. Для чистого разделения используйте встроенный/USB-микрофон и в Zoom, и в Kavro.",
};

bool is_input(const AudioDeviceInfo& record) { return record.input_channels != 0; }

bool looks_like_hands_free_input(const AudioDeviceInfo& record) {
  const DeviceTransport t = classify_device_transport(record);
  if (t == DeviceTransport::Bluetooth) return true;
  return t == DeviceTransport::Unknown && record.input_channels == 1 && record.nominal_rate_hz > 0.0 &&
         record.nominal_rate_hz <= 16000.0;
}

bool hands_free_already_active(const AudioDeviceInfo& record) {
  return record.in_use_elsewhere && record.nominal_rate_hz > 0.0 && record.nominal_rate_hz <= 24000.0;
}

// BuiltIn 0, Wired 1, Unknown 2 (unless it looks hands-free); anything else is never a replacement.
std::optional<int> mic_replacement_rank(const AudioDeviceInfo& record) {
  switch (classify_device_transport(record)) {
    case DeviceTransport::BuiltIn: return 0;
    case DeviceTransport::Wired: return 1;
    case DeviceTransport::Unknown:
      if (!looks_like_hands_free_input(record)) return 2;
      return std::nullopt;
    default: return std::nullopt;
  }
}

struct NamedDevice {
  std::string name;
  bool bluetooth_bus;
};

std::vector<NamedDevice> readable_names(const std::expected<std::vector<platform::AudioDevice>, std::string>& devices) {
  std::vector<NamedDevice> out;
  if (!devices) return out;
  for (const auto& d : *devices) {
    if (d.name) out.push_back({*d.name, d.bluetooth_bus});
  }
  return out;
}

std::vector<DeviceEntry> entries_of(const std::expected<std::vector<platform::AudioDevice>, std::string>& devices) {
  std::vector<DeviceEntry> out;
  for (const auto& d : readable_names(devices)) {
    if (trim_unicode_whitespace(d.name).empty()) continue;
    out.push_back({d.name, d.name});
  }
  return out;
}

}  // namespace

std::string_view transport_display_name(DeviceTransport transport) {
  switch (transport) {
    case DeviceTransport::BuiltIn: return "built-in";
    case DeviceTransport::Wired: return "wired";
    case DeviceTransport::Bluetooth: return "bluetooth";
    case DeviceTransport::Virtual: return "virtual";
    case DeviceTransport::Aggregate: return "aggregate";
    case DeviceTransport::Continuity: return "continuity";
    case DeviceTransport::Unknown: return "unknown";
  }
  return "unknown";
}

DeviceTransport classify_device_transport(const AudioDeviceInfo& record) {
  static constexpr std::array<std::pair<std::string_view, DeviceTransport>, 14> kWords{{
      {"builtin", DeviceTransport::BuiltIn},
      {"usb", DeviceTransport::Wired},
      {"pci", DeviceTransport::Wired},
      {"avb", DeviceTransport::Wired},
      {"hdmi", DeviceTransport::Wired},
      {"firewire", DeviceTransport::Wired},
      {"thunderbolt", DeviceTransport::Wired},
      {"displayport", DeviceTransport::Wired},
      {"bluetooth", DeviceTransport::Bluetooth},
      {"bluetooth_le", DeviceTransport::Bluetooth},
      {"virtual", DeviceTransport::Virtual},
      {"aggregate", DeviceTransport::Aggregate},
      {"continuity", DeviceTransport::Continuity},
      {"", DeviceTransport::Unknown},
  }};
  for (const auto& [word, transport] : kWords) {
    if (record.transport == word) return transport;
  }
  return DeviceTransport::Unknown;
}

std::string describe_device(const AudioDeviceInfo& record) {
  return fmt::format("{} [{}, {:.0f} Hz, in {} ch / out {} ch, uid={}]", record.name,
                     transport_display_name(classify_device_transport(record)), record.nominal_rate_hz,
                     record.input_channels, record.output_channels, record.uid);
}

bool is_bluetooth_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::string_view needle : {"hands-free", "handsfree", "bluetooth", "airpods"}) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> bluetooth_family_key(std::string_view name) {
  const std::size_t open = name.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view inner = name.substr(open + 1);
  while (!inner.empty() && inner.back() == ')') inner.remove_suffix(1);
  inner = trim_unicode_whitespace(inner);
  if (inner.empty()) return std::nullopt;
  std::string key = ascii_lower(inner);
  for (std::string_view suffix : {" hands-free ag audio", " hands-free", " handsfree", " stereo"}) {
    if (key.size() >= suffix.size() && std::string_view(key).substr(key.size() - suffix.size()) == suffix) {
      key.resize(key.size() - suffix.size());
      break;
    }
  }
  std::string trimmed(trim_unicode_whitespace(key));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::vector<AudioDeviceInfo> audio_device_inventory(platform::AudioHost& host) {
  const auto inputs = readable_names(host.input_devices());
  const auto outputs = readable_names(host.output_devices());
  const auto default_input = host.default_input_device();
  const auto default_output = host.default_output_device();
  const std::optional<std::string> default_input_name = default_input ? default_input->name : std::nullopt;
  const std::optional<std::string> default_output_name = default_output ? default_output->name : std::nullopt;

  // The sound server also knows a headset by its bus, which catches headsets named by their alias.
  auto input_is_bluetooth = [](const NamedDevice& d) { return is_bluetooth_name(d.name) || d.bluetooth_bus; };

  std::vector<std::string> families;
  for (const auto& d : inputs) {
    if (!input_is_bluetooth(d)) continue;
    if (auto key = bluetooth_family_key(d.name)) families.push_back(std::move(*key));
  }

  std::vector<AudioDeviceInfo> out;
  out.reserve(inputs.size() + outputs.size());
  for (const auto& d : inputs) {
    AudioDeviceInfo r;
    r.uid = d.name;
    r.name = d.name;
    r.transport = input_is_bluetooth(d) ? "bluetooth" : "";
    r.input_channels = 1;
    r.is_default_input = default_input_name && *default_input_name == d.name;
    out.push_back(std::move(r));
  }
  for (const auto& d : outputs) {
    bool bluetooth = is_bluetooth_name(d.name) || d.bluetooth_bus;
    if (!bluetooth) {
      auto key = bluetooth_family_key(d.name);
      bluetooth = key && std::find(families.begin(), families.end(), *key) != families.end();
    }
    AudioDeviceInfo r;
    r.uid = d.name;
    r.name = d.name;
    r.transport = bluetooth ? "bluetooth" : "";
    r.output_channels = 2;
    r.is_default_output = default_output_name && *default_output_name == d.name;
    out.push_back(std::move(r));
  }
  return out;
}

TutorMicChoice choose_tutor_mic(std::string_view requested, const std::vector<AudioDeviceInfo>& inventory) {
  std::vector<const AudioDeviceInfo*> inputs;
  for (const auto& r : inventory) {
    if (is_input(r)) inputs.push_back(&r);
  }
  if (inputs.empty()) return mic_choice::NoInput{};

  if (!requested.empty() && requested != "default") {
    for (const AudioDeviceInfo* r : inputs) {
      if (r->name != requested) continue;
      std::optional<MicPolicyWarning> warning;
      if (looks_like_hands_free_input(*r)) {
        if (hands_free_already_active(*r)) {
          warning = mic_warning::BluetoothAlreadyHfp{r->name};
        } else {
          warning = mic_warning::BluetoothSelected{r->name};
        }
      }
      return mic_choice::Use{*r, std::move(warning)};
    }
  }

  auto def = std::find_if(inputs.begin(), inputs.end(), [](const AudioDeviceInfo* r) { return r->is_default_input; });
  if (def == inputs.end()) return mic_choice::NoInput{};
  const AudioDeviceInfo& chosen = **def;
  if (!looks_like_hands_free_input(chosen)) return mic_choice::Use{chosen, std::nullopt};
  if (hands_free_already_active(chosen)) return mic_choice::Use{chosen, mic_warning::BluetoothAlreadyHfp{chosen.name}};

  const AudioDeviceInfo* best = nullptr;
  int best_rank = 0;
  for (const AudioDeviceInfo* r : inputs) {
    auto rank = mic_replacement_rank(*r);
    if (rank && (best == nullptr || *rank < best_rank)) {
      best = r;
      best_rank = *rank;
    }
  }
  if (best != nullptr) {
    return mic_choice::Use{*best, mic_warning::DefaultBluetoothReplaced{chosen.name, best->name}};
  }
  return mic_choice::Off{mic_warning::BluetoothOnly{chosen.name}};
}

std::string bluetooth_mic_warning_text(const MicPolicyWarning& warning, UiLanguage language) {
  struct Visitor {
    UiLanguage language;
    std::string operator()(const mic_warning::DefaultBluetoothReplaced& w) const {
      return fmt::format(fmt::runtime(localised(kDefaultReplacedText, language)), w.headset, w.used);
    }
    std::string operator()(const mic_warning::BluetoothOnly& w) const {
      return fmt::format(fmt::runtime(localised(kBluetoothOnlyText, language)), w.headset, w.headset);
    }
    std::string operator()(const mic_warning::BluetoothSelected& w) const {
      return fmt::format(fmt::runtime(localised(kBluetoothSelectedText, language)), w.headset);
    }
    std::string operator()(const mic_warning::BluetoothAlreadyHfp& w) const {
      return fmt::format(fmt::runtime(localised(kAlreadyHfpText, language)), w.headset);
    }
  };
  return std::visit(Visitor{language}, warning);
}

DeviceLists collect_device_lists(platform::AudioHost& host) {
  DeviceLists lists;
  lists.inputs = entries_of(host.input_devices());
  lists.outputs = entries_of(host.output_devices());
  return lists;
}

OrderedJson device_lists_json(const DeviceLists& lists) {
  auto entries = [](const std::vector<DeviceEntry>& list) {
    OrderedJson array = OrderedJson::array();
    for (const auto& e : list) array.push_back(OrderedJson{{"id", e.id}, {"label", e.label}});
    return array;
  };
  OrderedJson out = OrderedJson::object();
  out["inputs"] = entries(lists.inputs);
  out["outputs"] = entries(lists.outputs);
  return out;
}

OrderedJson list_devices(platform::AudioHost& host) { return device_lists_json(collect_device_lists(host)); }

}  // namespace kavro::audio
