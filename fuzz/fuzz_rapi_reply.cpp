// Replies of a handheld over the USB link, as the desktop decodes them: whatever the
// bytes, nothing is read past them, no length word makes the decoder hold more than
// the reply's own bytes, and a reply taken as whole carries no more than was asked.
// The same bytes also go through the handheld's side, as a request.

#include "FuzzCheck.h"
#include "rapi/RapiCodec.h"

#include <QByteArrayView>

#include <cstdint>

using namespace rapi;

namespace {

constexpr Op kOps[] = {Op::GetVersionEx,      Op::FindFirstFile,     Op::FindNextFile,    Op::FindClose,
                       Op::CreateFile,        Op::ReadFile,          Op::WriteFile,       Op::GetFileSize,
                       Op::CloseHandle,       Op::DeleteFile,        Op::MoveFile,        Op::CreateDirectory,
                       Op::FindAllFiles,      Op::GetFileAttributes, Op::RemoveDirectory, Op::GetSpecialFolderPath,
                       Op::GetDiskFreeSpaceEx};

// The request the reply answers, chosen by the first two bytes.
Request requestFor(std::uint8_t choice, std::uint8_t size)
{
    Request request;
    request.op = kOps[(choice >> 1) % std::size(kOps)];
    request.count = quint32(size) * 257;
    request.data = QByteArray(size, 'x');
    request.wantSizeHigh = (choice & 0x80) != 0;
    request.listingFlags = size;
    return request;
}

bool sameReply(const Reply &a, const Reply &b)
{
    return a.lastError == b.lastError && a.result == b.result && a.data == b.data && a.written == b.written
        && a.sizeHigh.has_value() == b.sizeHigh.has_value() && a.findData.has_value() == b.findData.has_value()
        && a.version.has_value() == b.version.has_value() && a.entries.size() == b.entries.size() && a.text == b.text
        && a.freeToCaller == b.freeToCaller && a.totalBytes == b.totalBytes && a.totalFree == b.totalFree;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const Dialect dialect = (data[0] & 1) ? Dialect::Rapi1 : Dialect::Rapi2;
    const Request request = requestFor(data[0], data[1]);
    const QByteArrayView body(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    const DecodedReply decoded = decodeReply(dialect, request, body);
    if (decoded.outcome == DecodedReply::Outcome::Ok) {
        const Reply &reply = decoded.reply;
        FUZZ_CHECK(reply.data.size() <= body.size());
        FUZZ_CHECK(quint32(reply.data.size()) <= request.count);
        FUZZ_CHECK(reply.written <= quint32(request.data.size()));
        if (succeeded(request.op, reply)) {
            // What was read encodes to a reply that reads back the same.
            const DecodedReply again = decodeReply(dialect, request, encodeReply(dialect, request.op, reply));
            FUZZ_CHECK(again.outcome == DecodedReply::Outcome::Ok);
            FUZZ_CHECK(sameReply(again.reply, reply));
        }
    }
    if (decoded.outcome == DecodedReply::Outcome::Refused)
        FUZZ_CHECK(dialect == Dialect::Rapi1 && decoded.hresult != 0);

    const DecodedRequest asRequest = decodeRequest(dialect, body);
    if (asRequest.outcome == DecodedRequest::Outcome::Ok) {
        FUZZ_CHECK(asRequest.request.data.size() <= body.size());
        FUZZ_CHECK(asRequest.request.path.size() * 2 <= body.size());
        // A request read whole is sent again byte for byte.
        FUZZ_CHECK(encodeRequest(dialect, asRequest.request) == body);
    }
    return 0;
}
