// Disconnected (in-memory) recordsets: typed, sized, nullable fields checked as ADO does.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ado/ado.h"
#include "ado/texto.h"
#include "support/erros.h"

namespace tecora::ado {
namespace {

using teste::erroDe;

class RecordsetDesconectado : public ::testing::Test {
  protected:
    void SetUp() override {
        rs.FieldsAppend("Codigo", adInteger, 0, 0);  // not nullable
        rs.FieldsAppend("Nome", adVarChar, 5);
        rs.FieldsAppend("Valor", adDouble);
        rs.FieldsAppend("Data", adDate);
        rs.Open();
    }
    Recordset rs;
};

TEST_F(RecordsetDesconectado, CamposTipadosEConvertidos) {
    EXPECT_TRUE(rs.Bof() && rs.Eof());
    EXPECT_EQ(rs.Fields("nome").DefinedSize(), 5);
    EXPECT_EQ(rs.Fields("codigo").Attributes() & adFldIsNullable, 0);
    rs.AddNew();
    rs.Fields("Codigo") = Variant("12");
    rs.Fields("Nome") = Variant("ação");  // 4 characters, 6 bytes: fits
    rs.Fields("Valor") = Variant("1.25");
    rs.Fields("Data") = Variant("31/12/2023");
    rs.Update();
    EXPECT_EQ(rs.Fields("Codigo").Value(), Variant(int32_t{12}));
    EXPECT_EQ(rs.Fields("Valor").Value(), Variant(1.25));
    EXPECT_EQ(rs.Fields("Data").Value(), Variant(VbDate::of(2023, 12, 31)));
    EXPECT_TRUE(rs.Fields("Nome").Value() == Variant("ação"));
    EXPECT_EQ(rs.RecordCount(), 1);
}

struct CasoInvalido {
    const char* campo;
    Variant valor;
    int32_t erro;
};

TEST_F(RecordsetDesconectado, ValoresQueOCampoNaoAceita) {
    const CasoInvalido casos[] = {
        {"Nome", Variant("123456"), adErrDataOverflow},
        {"Codigo", Variant::null(), adErrDataOverflow},
        {"Codigo", Variant("doze"), vberr::TypeMismatch},
        {"Codigo", Variant(3e10), vberr::Overflow},
        {"Data", Variant("13/13/2023"), vberr::TypeMismatch},
    };
    rs.AddNew();
    rs.Fields("Codigo") = Variant(int32_t{1});
    for (const auto& c : casos) {
        SCOPED_TRACE(c.campo);
        EXPECT_EQ(erroDe([&] { rs.Fields(c.campo) = c.valor; }), c.erro);
    }
    // the refused values left the row as it was
    EXPECT_EQ(rs.Fields("Codigo").Value(), Variant(int32_t{1}));
    EXPECT_TRUE(rs.Fields("Nome").Value().isNull());
    rs.Update();
}

TEST_F(RecordsetDesconectado, UpdateSemCampoObrigatorioFalha) {
    rs.AddNew();
    rs.Fields("Nome") = Variant("x");
    EXPECT_EQ(erroDe([&] { rs.Update(); }), adErrDataOverflow);
    rs.CancelUpdate();
    EXPECT_EQ(rs.RecordCount(), 0);
}

TEST_F(RecordsetDesconectado, NavegacaoFindEDelete) {
    for (int i = 1; i <= 3; ++i) {
        rs.AddNew();
        rs.Fields("Codigo") = Variant(int32_t{i});
        rs.Fields("Nome") = Variant(i == 2 ? "dois" : "outro");
        rs.Update();
    }
    rs.MoveFirst();
    rs.Find("Nome = 'DOIS'");
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.AbsolutePosition(), 2);
    rs.Delete();
    rs.MoveNext();
    EXPECT_EQ(rs.Fields("Codigo").Value().toLong(), 3);
    EXPECT_EQ(rs.RecordCount(), 2);
    rs.MoveLast();
    rs.Find("Codigo = 1", 0, adSearchBackward);
    EXPECT_EQ(rs.AbsolutePosition(), 1);
    rs.Find("Codigo = 7", 0, adSearchBackward);
    EXPECT_TRUE(rs.Bof());
}

TEST_F(RecordsetDesconectado, CamposSoAntesDeAbrir) {
    EXPECT_EQ(erroDe([&] { rs.FieldsAppend("Outro", adInteger); }), adErrObjectOpen);
    EXPECT_EQ(erroDe([&] { rs.Open(); }), adErrObjectOpen);
    rs.AddNew();
    EXPECT_EQ(erroDe([&] { rs.Close(); }), 3219);  // an edit in progress must be ended first
    rs.CancelUpdate();
    rs.Close();
    EXPECT_EQ(rs.State(), adStateClosed);
}

// Field names match whatever their case, ASCII or Latin letters in UTF-8, and only as the
// lowercase fold of both names says.
TEST(NomesDeCampo, MatchIgnoringCaseExactlyAsTheirLowercaseFolds) {
    const struct {
        const char *a, *b;
        bool iguais;
    } casos[] = {
        {"Registro", "REGISTRO", true},   {"Descrição", "DESCRIÇÃO", true},
        {"ação", "acao", false},          {"Valor", "Valo", false},
        {"\xC3\x97", "\xC3\xB7", false},  // × has no lowercase: not ÷
        {"NOME\xC3", "nome\xC3", true},   // a lead byte at the end
        {"A\xC3\x89", "a\xC3\xA9", true}, {"", "", true},
    };
    for (const auto& c : casos) EXPECT_EQ(texto::iguaisSemCaixa(c.a, c.b), c.iguais) << c.a;

    // Random names over letters, lead bytes and Latin second bytes agree with the fold.
    std::mt19937 gerador(7);
    const std::string alfabeto = "aAzZ_1\xC3\x80\xA0\x97\xB7\x9E\xBE";
    auto nome = [&] {
        std::string n;
        for (size_t k = gerador() % 5; k > 0; --k) n += alfabeto[gerador() % alfabeto.size()];
        return n;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string a = nome(), b = nome();
        ASSERT_EQ(texto::iguaisSemCaixa(a, b), texto::minusculas(a) == texto::minusculas(b))
            << a << " / " << b;
    }
}

// A wide row is looked up by name as a narrow one: any case, the first of equal names, and an
// unknown name refused.
TEST(NomesDeCampo, AWideRowFindsItsFieldsAsANarrowOne) {
    for (int largura : {3, 12}) {
        Recordset rs;
        for (int i = 0; i < largura; ++i)
            rs.FieldsAppend(i == 1 ? "Descrição" : "Campo" + std::to_string(i), adInteger, 0,
                            adFldIsNullable);
        rs.FieldsAppend("CAMPO0", adInteger, 0, adFldIsNullable);
        rs.Open();
        EXPECT_EQ(rs.Fields("DESCRIÇÃO").Name(), "Descrição") << largura;
        EXPECT_EQ(rs.Fields("campo0").Name(), "Campo0") << largura;
        EXPECT_EQ(&rs.Fields("CAMPO2"), &rs.Fields(size_t{2})) << largura;
        EXPECT_EQ(erroDe([&] { rs.Fields("Campo"); }), adErrItemNotFound) << largura;
    }
}

}  // namespace
}  // namespace tecora::ado
