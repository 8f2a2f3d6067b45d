/*
 * The compiled horizontal zoom of one row (HScalerDesc) and its builder.
 *
 * A descriptor is a small program over 128-byte vectors: a list of steps
 * (ActionDesc), each naming one or two actions by their zoom_action_codes
 * value, and one parameter block per output vector. The steps hold action
 * codes, not code addresses: a row program dispatches them through its own
 * table, so the descriptor's size does not depend on the host's pointer
 * width.
 *
 * Parameter blocks are 128-byte aligned, in output order: bilinear and
 * interleaved rows [selection, phases] (256 bytes), cubic rows [selection,
 * c0, c1, c2, c3] (640 bytes). Byte k of the selection vector is the index,
 * within the step's 128-byte window, of the sample that output lane k
 * starts from (a plain per-lane index); byte k of the phase vector its
 * phase 0..63, byte k of cj tap j of CubicScaleCoeffs[phase].
 */
#ifndef CORVANTA_ALGO_SCALE_HSCALER_CORE_HSCALER_BUILD_H
#define CORVANTA_ALGO_SCALE_HSCALER_CORE_HSCALER_BUILD_H

#include <cstdint>

#include "ypx_scaler_common.h"

namespace ypx_scaler {

enum zoom_action_codes : uint8_t {
    action_PRE_shift = 0,               // load the next full input vector
    action_PRE_shift_partial = 1,       // load the last, partial vector, padding past the end
    action_PRE_shift_0 = 2,             // shift in a vector of padding
    action_PRE_shift_partial_rep = 3,   // the last, partial vector, last pixel repeated
    action_PRE_shift_0_rep = 4,         // shift in a vector of the repeated last pixel
    action_ZOOM_expdel1 = 5,            // store; window inside the newest vector
    action_ZOOM_expxdel1 = 6,           // store; window across the two newest, offset extr_off
    action_ZOOM_expxdel2 = 7,           // store; window from the upper half of the oldest of three
    action_ZOOM_expxdel3 = 8,           // store; window across the two newest, offset 128 - extr_off
    action_ZOOM_sh_expdel1 = 9,         // load, then as expdel1
    action_ZOOM_sh_expxdel1 = 10,       // load, then as expxdel1
    action_ZOOM_nostore_expxdel1 = 11,  // expxdel1 without the store (first output vector)
    action_ZOOM_nostore_expxdel2 = 12,
    action_ZOOM_nostore_expxdel3 = 13,
    action_LOOP = 14,                   // repeat the loop body
    action_NOP = 15,                    // nothing (after an extra PRE action)
    action_FINAL_store_full = 16,       // store the last output vector whole
    action_FINAL_store_partial = 17,    // store its first (outwid mod 128) bytes
};

enum InterpMode : uint8_t { imode_BILIN = 0, imode_BILIN_X2 = 1, imode_CUBIC = 2 };

/* One step: `action` first, then `action2` (-1: none) after a PRE action. */
struct ActionDesc {
    int16_t action;
    int16_t action2;
    uint16_t extr_off;  // window offset in bytes; for action_LOOP the steps to go back
    int8_t ipos;        // input vectors loaded before this step (bookkeeping)
    int8_t opos;        // output vector this step stores (bookkeeping)
    int32_t parms[2];   // parms[0]: for action_LOOP the parameter vectors to rewind
};

struct HScalerDesc;

/* A row program: enlarges one row (or two at once) by running the
 * descriptor's steps; null when the row is done. Called with a null input
 * it returns its table of the 18 action entry points, in zoom_action_codes
 * order, and touches nothing. */
using row_exec_fn = const uint32_t* (*)(const HScalerDesc* descp, const uint8_t* inp, uint8_t* outp);
using row_exec2_fn = const uint32_t* (*)(const HScalerDesc* descp, const uint8_t* inp0, const uint8_t* inp1,
                                         uint8_t* outp0, uint8_t* outp1);

struct HScalerDesc {
    uint32_t length;  // bytes up to the end of the last parameter block; 0 unbuilt or failed
    hscaler_dimensions dims;
    uint32_t options;  // opts_CUBIC cleared with opts_XINTERLEAVE2
    row_exec_fn row_exec_func;  // the row programs of the family, set by the binding
    row_exec2_fn row_exec2_func;
    row_exec_fn fullrow_exec_func;
    row_exec2_fn fullrow_exec2_func;
    InterpMode imode;  // the row-program family
    uint32_t inwid;
    uint32_t mem_outwid;  // output width rounded up to 128
    uint16_t loop_count;  // passes of the loop body (0 or 1: no loop)
    uint8_t edge_pad;     // 0x80 with opts_PAD_80, else 0
    uint8_t preshrink_log2;
    uint32_t vparm_offset;  // bytes from the descriptor to the first parameter block
    int32_t n_actions;
    ActionDesc actions[999];  // only the reserved steps are laid out

    uint32_t get_full_mem_out_width() const { return mem_outwid; }
    const uint8_t* parm_blocks() const { return reinterpret_cast<const uint8_t*>(this) + vparm_offset; }
};

/* Binds the descriptor to the row programs of its family (imode): the
 * four program pointers; every step's codes are checked against the
 * programs' action tables. Returns 0, or res_INTERNAL_ERR for a code
 * outside the tables. */
int installFunctionPointersforZoom(HScalerDesc* descp);

/* The row programs of the three families. Input rows are 128-byte aligned;
 * they are read up to the descriptor's input width only. Output rows are
 * 128-byte aligned with mem_outwid bytes of room; exactly dims.outwid
 * bytes are written. */
template <InterpMode M>
const uint32_t* row_exec_zoom(const HScalerDesc* descp, const uint8_t* inp, uint8_t* outp);
template <InterpMode M>
const uint32_t* row_exec2_zoom(const HScalerDesc* descp, const uint8_t* inp0, const uint8_t* inp1, uint8_t* outp0,
                               uint8_t* outp1);

/* Analyses the horizontal axis and builds its descriptor in mem (8-byte
 * aligned, len_bytes bytes); a hscaler_result. Enlarging and unity copies
 * only. */
int buildHScaler(int inwid, int outwid, float scale, float leftphase, void* mem, unsigned len_bytes,
                 int options);

}  // namespace ypx_scaler

#endif /* CORVANTA_ALGO_SCALE_HSCALER_CORE_HSCALER_BUILD_H */
