// The memory stream and per-thread error information.
#include <gtest/gtest.h>

#include <thread>

#include "com/com.h"

namespace {

// Seek takes its offset as a LARGE_INTEGER, a union that a plain number does not convert to, so
// this wraps a signed 64-bit value. Negative offsets are valid for relative moves.
LARGE_INTEGER Li(LONGLONG v)
{
    LARGE_INTEGER li;
    li.QuadPart = v;
    return li;
}

TEST(MemoryStream, WriteSeekReadAndClone)
{
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    ULONG n = 0;
    ASSERT_EQ(s->Write("abcdef", 6, &n), S_OK);
    EXPECT_EQ(n, 6u);

    ULARGE_INTEGER pos;
    // The write left the position at 6, so moving back 2 lands on 4, and the read that follows has
    // only "ef" ahead of it.
    ASSERT_EQ(s->Seek(Li(-2), STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 4u);
    // The buffer starts zeroed because Read adds no terminator. The two bytes read are followed by
    // a zero, which the string comparison needs.
    char buf[8] = {};
    ASSERT_EQ(s->Read(buf, 8, &n), S_OK) << "a short read at the end is not an error";
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(buf, "ef");

    // Seeking past the end and writing fills the gap with zeros.
    ASSERT_EQ(s->Seek(Li(10), STREAM_SEEK_SET, nullptr), S_OK);
    // The single byte lands at offset 10, so the size becomes 11: six letters, four zeros for
    // offsets 6 to 9, then "z".
    ASSERT_EQ(s->Write("z", 1, nullptr), S_OK);
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 11u);
    EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));

    IStream* c = nullptr;
    ASSERT_EQ(s->Clone(&c), S_OK);
    ASSERT_EQ(c->Seek(Li(0), STREAM_SEEK_SET, nullptr), S_OK);
    char all[11];
    ASSERT_EQ(c->Read(all, 11, &n), S_OK);
    EXPECT_EQ(n, 11u);
    // Both strings are built with an explicit length, since construction from a plain C string
    // would stop at the first embedded zero and compare only "abcdef".
    EXPECT_EQ(std::string(all, 11), std::string("abcdef\0\0\0\0z", 11));
    // A relative seek by zero moves nothing and is the way to ask a stream for its current
    // position.
    ASSERT_EQ(s->Seek(Li(0), STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 11u) << "a clone seeks on its own";

    ULARGE_INTEGER size;
    size.QuadPart = 3;
    // The size is cut from 11 to 3 through the clone and then read through the original stream, so
    // the two must refer to one buffer.
    ASSERT_EQ(c->SetSize(size), S_OK);
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 3u) << "a clone shares the bytes";
    c->Release();
    s->Release();
}

TEST(MemoryStream, BadArguments)
{
    IStream* s = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(1), TRUE, &s), E_INVALIDARG);
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    EXPECT_EQ(s->Seek(Li(-1), STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->Seek(Li(0), 7, nullptr), STG_E_INVALIDFUNCTION);
    // Seeking allocates nothing, so even the largest signed 64-bit position is accepted. The next
    // two checks depend on it: one more step forward would overflow, and a one-byte write there
    // would have to end beyond the limit.
    EXPECT_EQ(s->Seek(Li(0x7FFFFFFFFFFFFFFF), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(s->Seek(Li(1), STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION) << "position overflow";
    EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_MEDIUMFULL);
    EXPECT_EQ(s->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(s->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(s->Stat(nullptr, 0), STG_E_INVALIDPOINTER);
    void* other = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    s->Release();
}

TEST(ErrorInfo, SetAndTakeArePerThread)
{
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(u"disk full"));
    create->SetSource(const_cast<LPOLESTR>(u"Writer"));
    IErrorInfo* info = nullptr;
    // ICreateErrorInfo fills the object in and IErrorInfo reads it. Both belong to the same
    // object, so the reference gained here keeps it alive once the creating interface is released.
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    create->Release();
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    // SetErrorInfo holds its own reference, so the local one can go. The object stays pending for
    // this thread until GetErrorInfo takes it.
    info->Release();

    // The join completes before this thread takes its error, so the error is still pending here
    // while the other thread finds none.
    std::thread([] {
        // The pointer starts as a non-null dummy, so the null check shows that GetErrorInfo itself
        // cleared it.
        IErrorInfo* none = reinterpret_cast<IErrorInfo*>(1);
        EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
        EXPECT_EQ(none, nullptr);
    }).join();

    IErrorInfo* got = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    BSTR d = nullptr;
    got->GetDescription(&d);
    EXPECT_EQ(std::u16string(d), u"disk full");
    // GetDescription hands over a string that the caller owns and must free. The u16string above
    // made its own copy.
    SysFreeString(d);
    got->Release();
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE) << "taking the error clears it";
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

} // namespace

namespace {

// A plain object whose references can be counted.
class Counted final : public IPersist {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (iid == IID_IUnknown || iid == IID_IPersist) {
            *ppv = static_cast<IPersist*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Release only counts and never deletes, so the object can live on the stack and its count can
    // still be read after the last reference is dropped.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetClassID(CLSID* c) override
    {
        *c = GUID_NULL;
        return S_OK;
    }
    // The initial 1 stands for the test's own variable, so a count of 2 means exactly one outside
    // reference.
    ULONG refs = 1;
};

TEST(Marshal, ThroughAStreamByTokenNotPointer)
{
    Counted object;
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    ASSERT_EQ(CoMarshalInterface(s, IID_IPersist, &object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
    EXPECT_EQ(object.refs, 2u) << "the table holds the object";
    STATSTG st;
    s->Stat(&st, STATFLAG_NONAME);
    EXPECT_EQ(st.cbSize.QuadPart, 16u);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // Marshalling leaves the position after the packet, and unmarshalling reads from the current
    // position, so the stream has to be rewound first.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    IPersist* back = nullptr;
    ASSERT_EQ(CoUnmarshalInterface(s, IID_IPersist, reinterpret_cast<void**>(&back)), S_OK);
    // Within the same process and apartment the caller gets the original pointer back, not a
    // proxy.
    EXPECT_EQ(back, static_cast<IPersist*>(&object));
    back->Release();
    // One Release brings the count from 2 back to 1, so the table no longer holds a reference
    // after a normal unmarshal.
    EXPECT_EQ(object.refs, 1u);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    // The 16 bytes are still in the stream, but the table entry they refer to was used up by the
    // first unmarshal.
    EXPECT_EQ(CoUnmarshalInterface(s, IID_IPersist, reinterpret_cast<void**>(&back)), CO_E_OBJNOTCONNECTED)
        << "a normal marshal unmarshals once";

    // A token from another process, or bytes that are no token, are refused.
    IStream* forged = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &forged);
    const BYTE other[16] = {'H', 'M', 'R', 'S', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    forged->Write(other, 16, nullptr);
    forged->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(CoUnmarshalInterface(forged, IID_IPersist, reinterpret_cast<void**>(&back)), CO_E_OBJNOTCONNECTED);
    forged->Seek(zero, STREAM_SEEK_SET, nullptr);
    // This overwrites only the first 8 of the 16 bytes. The stream keeps its full length, so the
    // read fault comes from the contents and not from a short read.
    forged->Write("garbage!", 8, nullptr);
    forged->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(CoUnmarshalInterface(forged, IID_IPersist, reinterpret_cast<void**>(&back)), STG_E_READFAULT);
    EXPECT_EQ(CoUnmarshalInterface(forged, IID_IPersist, nullptr), E_INVALIDARG);
    forged->Release();

    // Table-strong: any number of unmarshals until released.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    // The rewind makes the new packet replace the spent one at offset 0, where the loop below
    // looks for it.
    ASSERT_EQ(CoMarshalInterface(s, IID_IPersist, &object, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG), S_OK);
    for (int i = 0; i < 2; ++i) {
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        ASSERT_EQ(CoUnmarshalInterface(s, IID_IPersist, reinterpret_cast<void**>(&back)), S_OK);
        // Each pass returns only the reference it was given. The table's own reference remains,
        // which lets the second pass succeed.
        back->Release();
    }
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    // CoReleaseMarshalData finds the entry by reading the packet, hence the rewind. It drops the
    // table's reference, taking the count from 2 to 1.
    EXPECT_EQ(CoReleaseMarshalData(s), S_OK);
    EXPECT_EQ(object.refs, 1u);
    // Counted answers only for IUnknown and IPersist, so a request to marshal it as IDispatch
    // fails.
    EXPECT_EQ(CoMarshalInterface(s, IID_IDispatch, &object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), E_NOINTERFACE);
    s->Release();
}

} // namespace
