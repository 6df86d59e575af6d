#include "convert/convert.h"

#include "convert/fix.h"
#include "platform/durability/durability.h"

namespace texeol {

namespace {

// The conversion pass. After a check it repeats none of the check's
// findings: those were reported already. A fix reports nothing as it goes:
// what it rewrote is counted in `fixed`, for the report of its commit.
transform_end run_transform(file_context& file, byte_stream& input, byte_stream& output,
                            file_fix& fixed) {
    if (file.settings.fixes) {
        return fix_text(input, output, fixed.target, fixed.counts);
    }
    bool reports_findings = file.settings.force_mode != 0;
    bool to_dos = file.settings.target == TARGET_DOS;
    file.pass = start_pass(to_dos ? pass_kind::TO_DOS : pass_kind::TO_UNIX, reports_findings,
                           reports_findings && file.report.places_columns());
    transform_end end =
        to_dos ? convert_to_dos(file, input, output) : convert_to_unix(file, input, output);
    file.report.pass_ended(file, findings_left_out(file));
    return end;
}

// The first failure of the steps that finish a new text, kept as they go.
struct first_failure {
    call_result why;
    void keep(const call_result& result) {
        if (!why.failed()) {
            why = result;
        }
    }
};

// Writes the last of the new text and gives it the original's rights (and
// times, with -t); then forces it to the disk before it can replace the
// original, or, when its group flushes a whole file system at once, starts
// its writeback. The reading stream is closed either way.
call_result finish_new_text(const file_context& file, held_file& held, temporary_file& temporary,
                            new_text_flush flush) {
    first_failure failed;
    if (!temporary.text.write_buffer()) {
        failed.keep(temporary.text.failure());
    } else {
        failed.keep(carry_over_file_facts(held.stream, temporary, held.original,
                                          file.settings.keep_time_stamp != 0));
    }
    if (!held.stream.close()) {
        failed.keep(held.stream.failure());
    }
    // The buffer goes back to the thread that wrote the text: the new text
    // is committed by another.
    temporary.text.release_buffer();
    if (failed.why.failed()) {
        return failed.why;
    }
    if (flush == new_text_flush::LEFT_TO_GROUP) {
        return start_writeback(temporary.text);
    }
    return temporary.text.finish() ? call_result{} : temporary.text.failure();
}

step_failure write_converted_text(file_context& file, held_file& held, temporary_file& temporary,
                                  new_text_flush flush, file_fix& fixed) {
    byte_stream& input = held.stream;
    if (call_result created = create_temporary_file(held.original, temporary); created.failed()) {
        return {file_failure::CANNOT_REPLACE, created};
    }
    if (run_transform(file, input, temporary.text, fixed) == transform_end::WRITE_FAILED) {
        return {file_failure::CANNOT_WRITE, temporary.text.failure()};
    }
    if (input.read_failed()) {
        return {file_failure::CANNOT_READ, input.failure()};
    }
    if (call_result finished = finish_new_text(file, held, temporary, flush); finished.failed()) {
        return {file_failure::CANNOT_REPLACE, finished};
    }
    return {};
}

}  // namespace

step_failure open_for_forced_conversion(file_context& file, held_file& held) {
    held.stream.use(file.streams());
    open_outcome opened =
        open_for_conversion(file.name, held.original, held.stream, file.ahead_of_turn());
    switch (opened.result) {
        case open_result::OPENED: return {};
        case open_result::CANNOT_OPEN: return {file_failure::CANNOT_OPEN, opened.failure};
        case open_result::NOT_REPLACEABLE: break;
    }
    return {file_failure::CANNOT_REPLACE, opened.failure};
}

step_failure write_new_text(file_context& file, held_file& held, temporary_file& temporary,
                            bool checked, new_text_flush flush, file_fix& fixed) {
    step_failure failure;
    if (call_result ready =
            checked ? hold_for_conversion(held.original, held.stream) : call_result{};
        ready.failed()) {
        failure = {file_failure::CANNOT_REPLACE, ready};
    } else {
        temporary.text.use(file.streams());
        failure = write_converted_text(file, held, temporary, flush, fixed);
    }
    if (failure.failed()) {
        held.stream.discard();
        remove_temporary_file(temporary);
    }
    held.stream.release_buffer();
    return failure;
}

step_failure put_in_place(original_file& original, temporary_file& temporary, bool allow_chown) {
    if (!may_replace(original)) {
        remove_temporary_file(temporary);
        return {file_failure::CANNOT_REPLACE, refused(refusal_kind::READ_ONLY)};
    }
    // Another user's file would become the converting user's, out of its
    // owner's reach: only where --allow-chown asks for it.
    if (!temporary.owner_kept && !allow_chown) {
        remove_temporary_file(temporary);
        return {file_failure::CANNOT_REPLACE, refused(refusal_kind::OWNER_NOT_KEPT)};
    }
    call_result replaced = replace_original(original, temporary);
    if (replaced.failed()) {
        return {file_failure::CANNOT_REPLACE, replaced};
    }
    return {};
}

}  // namespace texeol
