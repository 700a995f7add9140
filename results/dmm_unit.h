#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mevrak {

/// The DMM function the settings reply names: the text after its FUNCTION (or FUNC) header, up to the next
/// field, as the instrument wrote it; none when the reply names no function.
std::optional<std::string> dmmFunctionOf(std::string_view settings);

/// The unit of the readings that a THS 7xx DMM function gives, in either of the spellings the instrument may
/// answer (ACVOLTS or ACV): "V", "A" or "Ω"; none for a function this table does not know.
std::optional<std::string_view> unitOfFunction(std::string_view function);

/// The unit of a run's readings, from its settings reply; an unknown function (or none) is said on standard
/// error the first time a run's settings are looked up here, and gives none.
std::optional<std::string_view> runUnit(std::string_view settings);

}  // namespace mevrak
