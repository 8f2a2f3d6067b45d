// The server library's dynamic symbols, read from its ELF file: every
// entry point it exports beside the remote interface is there, the stage
// control's internals are not, and its own calls bind inside it
// (-Bsymbolic).
#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Every exported entry point beside the remote interface, one a line: a C
// name as it stands, or a C++ function name, which any overload
// "name(...)" satisfies.
const char* const kExported[] = {
    "get_luma_frame_size",
    "get_chroma_frame_size",
    "get_frame_size",
    "GenThread_create",
    "GenThread_join",
    "GenThread_detach",
    "GenThread_exit",
    "GenThread_get_id",
    "GenThread_get_priority",
    "GenThread_equal",
    "Vmemcpy",
    "Vmemcpy_unalign",
    "Vmemset",
    "Vmemset_unalign",
    "max2",
    "max3",
    "and_or",
    "not_and",
    "unpack_UV_plane_YPX",
    "abs_diff_u8",
    "accumulate",
    "accumulate_YPX",
    "max2_i",
    "max3_i",
    "and_or_i",
    "not_and_i",
    "unpack_UV_plane_i",
    "abs_diff_u8_i",
    "accumulate_YPX_i",
    "abs_diff_u8_2",
    "bitwise_and_scalar_array",
    "bitwise_or_scalar_array",
    "accumulate_scalar",
    "insert_null_in_line",
    "insert_null_region_ref",
    "zm_vzf32_from_int",
    "zm_vzf32_from_float",
    "zm_vzf32_from_double",
    "zm_vzf32_to_float",
    "zm_vzf32_to_double",
    "zm_vzf32_mpy",
    "zm_vzf32_add",
    "zm_vzf32_sub",
    "zm_vzf32_mpyadd",
    "zm_vzf32_mpysub",
    "zm_vzf32_negate",
    "zm_vzf32_abs",
    "zm_vzf32_min",
    "zm_vzf32_max",
    "zm_vzf32_greaterthan",
    "zm_vzf32_lessthan",
    "zm_vzf32_inverse",
    "zm_vzf32_invsqrt",
    "zm_vzf32_sqrt",
    "mesh_perspective_warp",
    "mesh_perspective_warp_luma",
    "mesh_perspective_warp_chroma",
    "mesh_perspective_warp_ref",
    "mesh_perspective_warp_luma_ref",
    "mesh_perspective_warp_chroma_ref",
    "mesh_warp",
    "mesh_warp_luma",
    "mesh_warp_chroma",
    "mesh_warp_ref",
    "mesh_warp_luma_ref",
    "mesh_warp_chroma_ref",
    "findBBoxForTileGroup",
    "fillTileGroupLuma",
    "fillTileGroupChroma420",
    "tile_store_16x16_V128",
    "tile_store_16x8_V128",
    "tile_store_16x16x2_V128",
    "tile_store_16x8x2_V128",
    "tile_store_16x16x4_V128",
    "tile_store_16x8x4_V128",
    "ypx_rectangle_copy_V128",
    "ypx_rectangle_copy_general_V128",
    "apply_lut_ypx128",
    "STABALIZATION_FRAME",
    "blend_frames_ypx128",
    "blend_frames_ypx128_argv",
    "blend_frames_ypx128_metadata",
    "blend_frames_chroma_ypx128",
    "blend_frames_chroma_ypx128_argv",
    "blend_frames_chroma_ypx128_metadata",
    "get_combined_or_mask",
    "get_combined_and_mask",
    "allocate_LK_pyr",
    "check_pyr",
    "run_LK_OF_core",
    "convexHull",
    "downscale_gaussian5x5",
    "upscale_gaussian5x5",
    "ypxScalerDirect_reference",
    "blend_img_pyr_optimized",
    "gaussian_pyramid5x5u8_blend",
    "gaussian_pyramid5x5u8_flatten_blend",
    "gaussian_filter5x5u8",
    "gaussian_filter5x5u8_up",
    "interpolate_border_up",
    "interpolate_border",
    "filter5x5u8",
    "get_diff_img",
    "gaussian_pyramid5x5u8_stripe_blend",
    "gaussian_pyramid5x5u8_stripe_blend_initialize_pyramid",
    "gaussian_pyramid5x5u8_stripe_blend_initialize_line_buffers",
    "gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer",
    "gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_chroma",
    "gaussian_pyramid5x5u8_stripe_blend_fill_line_buffer_boundary",
    "gaussian_pyramid5x5u8_stripe_blend_filter",
    "gaussian_pyramid5x5u8_stripe_blend_filter_line_buffer",
    "gaussian_pyramid5x5u8_stripe_blend_output_line_buffer",
    "gaussian_pyramid5x5u8_stripe_blend_output_line_buffer_chroma",
    "gaussian_pyramid5x5u8_stripe_blend_blend_line_buffer",
    "gaussian_pyramid5x5u8_stripe_blend_blend_line_buffer_chroma",
    "deinterleave_chroma_ypx128",
    "interleave_chroma_ypx128",
    "gaussian5x5_up_blend_ypx128",
    "gaussian5x5_up_blend_chroma_ypx128",
    "corvanta_exit_main_prepare",
    "corvanta_tebrix_generate_pyramids",
    "corvanta_tebrix_main_RGB",
    "corvanta_tebrix_convert_to_RGB",
    "corvanta_tebrix_crop_upscale",
    "hscaler_zoom",
    "hscaler_zoom_ref",
    "hscaler_zoom_luma",
    "hscaler_zoom_luma_ref",
    "hscale_zoom_max_zoom_x",
    "hscale_zoom_max_zoom_y",
    "hscaler_shrink",
    "hscaler_shrink_luma",
    "hscale_shrink_max_shrink_x",
    "hscale_shrink_max_shrink_y",
};

// Functions inside the library that stay local to it.
const char* const kLocal[] = {
    "corvanta_top_AnalysisOpen",
    "corvanta_tebrix_setup",
    "kelm_ypx_lock",
    "mesh_warp_test_force_num_threads",
    "findBBoxForTileGroup_mod",
};

// A file that cannot be opened gives an empty vector, which DynamicSymbols then rejects by its
// size, so the failure shows up as read being false.
std::vector<char> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Turns a mangled C++ name into its readable form with the parameter list, such as "name(int)". A
// C name is not a valid mangled name, so the call reports an error and the name is returned as it
// stands.
std::string demangled(const char* name) {
    int status = 0;
    // With no output buffer passed in, the result is allocated with malloc, so it is copied into a
    // string and released with free.
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || d == nullptr) return name;
    std::string s(d);
    std::free(d);
    return s;
}

// The 64-bit ELF file's defined global and weak dynamic symbols
// (demangled) and whether its dynamic section asks for symbolic binding.
struct DynamicSymbols {
    // Kept sorted, which has() relies on for its prefix search.
    std::set<std::string> names;
    bool symbolic = false;
    // Stays false after any early return from the constructor. The names may then be missing or
    // incomplete, so tests check this before they ask about a symbol.
    bool read = false;

    // Walks the section headers once, collecting names from the dynamic symbol table and the
    // binding flag from the dynamic section. Offsets in the file are relative to its start, so
    // each is added to f.data().
    explicit DynamicSymbols(const std::vector<char>& f) {
        // The size is compared first, so the magic and class bytes are only read from a file long
        // enough to hold a header.
        if (f.size() < sizeof(Elf64_Ehdr) || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0 ||
            f[EI_CLASS] != ELFCLASS64)
            return;
        Elf64_Ehdr eh;
        // Headers and entries are copied out instead of being read through a cast pointer, because
        // the byte vector promises no suitable alignment for them at an arbitrary offset.
        std::memcpy(&eh, f.data(), sizeof eh);
        // The whole section header table must lie within the file before it is copied.
        if (eh.e_shoff + static_cast<size_t>(eh.e_shnum) * sizeof(Elf64_Shdr) > f.size()) return;
        std::vector<Elf64_Shdr> sh(eh.e_shnum);
        std::memcpy(sh.data(), f.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
        for (const Elf64_Shdr& s : sh) {
            if (s.sh_offset + s.sh_size > f.size()) return;
            // For a dynamic symbol table, sh_link is the index of the section holding its strings;
            // it must name an existing header.
            if (s.sh_type == SHT_DYNSYM && s.sh_link < sh.size()) {
                const Elf64_Shdr& strtab = sh[s.sh_link];
                // Steps by whole entries; a trailing piece shorter than one entry is not read.
                for (size_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
                    Elf64_Sym sym;
                    std::memcpy(&sym, f.data() + s.sh_offset + off, sizeof sym);
                    const int bind = ELF64_ST_BIND(sym.st_info);
                    // Undefined symbols are imports that the library expects from elsewhere, and
                    // local ones are not offered to other modules. Neither counts as an export.
                    // The reserved first entry is undefined too, so it is skipped here.
                    if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
                    // st_name is an offset into the string table, so one at or past its end makes
                    // the file unreadable for this purpose.
                    if (sym.st_name >= strtab.sh_size) return;
                    names.insert(demangled(f.data() + strtab.sh_offset + sym.st_name));
                }
            }
            if (s.sh_type == SHT_DYNAMIC) {
                for (size_t off = 0; off + sizeof(Elf64_Dyn) <= s.sh_size; off += sizeof(Elf64_Dyn)) {
                    Elf64_Dyn d;
                    std::memcpy(&d, f.data() + s.sh_offset + off, sizeof d);
                    // The request can be recorded in two ways: as a tag of its own, or as a bit in
                    // the general flags entry. Either one is enough.
                    if (d.d_tag == DT_SYMBOLIC || (d.d_tag == DT_FLAGS && (d.d_un.d_val & DF_SYMBOLIC) != 0))
                        symbolic = true;
                }
            }
        }
        // Reached only when no check above gave up, so true means that the section walk was
        // completed.
        read = true;
    }

    // A symbol named `name`, or a C++ function of that name.
    bool has(const std::string& name) const {
        // The exact match serves C functions and variables, whose names carry no parameter list.
        if (names.count(name) != 0) return true;
        // The opening parenthesis ends the name, so "max2" matches "max2(...)" but not
        // "max2_i(...)".
        const std::string prefix = name + "(";
        // Strings that begin with the prefix stand together in the sorted set, starting at the
        // first one not less than the prefix. Looking at that single element therefore settles
        // whether any overload exists.
        auto it = names.lower_bound(prefix);
        return it != names.end() && it->compare(0, prefix.size(), prefix) == 0;
    }
};

// The file is read and parsed on the first call, and both tests share the result. The byte vector
// is gone afterwards, which is fine because the names were copied into strings.
const DynamicSymbols& skel_symbols() {
    static const DynamicSymbols symbols(read_file(CORVANTA_SKEL_PATH));
    return symbols;
}

TEST(SkelExports, EveryExportedEntryPointIsADynamicSymbol) {
    const DynamicSymbols& s = skel_symbols();
    ASSERT_TRUE(s.read) << CORVANTA_SKEL_PATH;
    // Fatal, so a library without the remote entry point gives one failure instead of one for
    // every name in the list.
    ASSERT_TRUE(s.has("corvanta_skel_handle_invoke"));
    // Not fatal, so one run reports every missing name.
    for (const char* name : kExported) EXPECT_TRUE(s.has(name)) << name;
}

TEST(SkelExports, InternalsStayLocalAndBindInside) {
    const DynamicSymbols& s = skel_symbols();
    // Needed above all here: with an empty set of names, every absence check below would pass
    // without proving anything.
    ASSERT_TRUE(s.read) << CORVANTA_SKEL_PATH;
    // The whole name is compared, so the exported findBBoxForTileGroup does not count as
    // findBBoxForTileGroup_mod.
    for (const char* name : kLocal) EXPECT_FALSE(s.has(name)) << name;
    // With symbolic binding, the library's references to its own global symbols are looked up in
    // the library first, so a symbol of the same name elsewhere in the process does not replace
    // them.
    EXPECT_TRUE(s.symbolic);
}

}  // namespace
