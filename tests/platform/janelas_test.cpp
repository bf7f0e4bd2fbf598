/*
 * Tests the progress window, the loading window and the status line through the scripted
 * interface, then the Pausa delay and the batch interface's answers file. ScriptedGuard records
 * each window state as a pair in s->janelas; the cases read the last entry after each call.
 */
#include "platform/janelas.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "platform/ui.h"

using namespace tecora;

namespace {

TEST(Janelas, ProgressWindowRules) {
    ui::ScriptedGuard s;
    MostraMensagem("Importando", 0);
    ASSERT_FALSE(s->janelas.empty());
    EXPECT_TRUE(s->janelas.back().second.visivel);
    EXPECT_FALSE(s->janelas.back().second.barraVisivel);  // value 0: no bar
    // A maximum of 0 changes only the value and keeps the bar hidden; a non-zero maximum shows it.
    AtualizaBarra(5, 0);  // maximum 0 only moves the value
    EXPECT_FALSE(s->janelas.back().second.barraVisivel);
    EXPECT_EQ(s->janelas.back().second.valor, 5);
    AtualizaBarra(7, 10);
    EXPECT_TRUE(s->janelas.back().second.barraVisivel);
    EXPECT_EQ(s->janelas.back().second.maximo, 10);
    FechaMensagem();
    EXPECT_FALSE(s->janelas.back().second.visivel);
    size_t n = s->janelas.size();
    FechaMensagem();  // not open: nothing happens
    EXPECT_EQ(s->janelas.size(), n);

    MostraCarregando("pag 1");
    // The loading window is recorded under 1 with fixed text and title, whatever argument it was
    // given.
    EXPECT_EQ(s->janelas.back().first, 1);
    EXPECT_EQ(s->janelas.back().second.texto, "Aguarde...");
    EXPECT_EQ(s->janelas.back().second.titulo, "Carregando Dados");
    AtualizaCarregando(3, 0);
    // A maximum of 0 is recorded as 1.
    EXPECT_EQ(s->janelas.back().second.maximo, 1);
    FechaCarregando();
}

TEST(Janelas, StatusLine) {
    ui::ScriptedGuard s;
    TextoStatus("Importando", true);
    EXPECT_EQ(StatusPainel1(), "Importando, por favor aguarde...");
    TextoStatus("");
    EXPECT_EQ(StatusPainel1(), "Tecora");
}

TEST(Janelas, PausaWaitsAboutTheGivenTime) {
    auto t0 = std::chrono::steady_clock::now();
    Pausa(0.2f);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - t0)
                  .count();
    // Only a lower bound is checked.
    EXPECT_GE(ms, 200);
}

TEST(Ui, BatchTakesAnswersFromTheAnswersFileThenNoAndCancel) {
    char nome[] = "/tmp/tecora-answersXXXXXX";
    int fd = ::mkstemp(nome);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The answers are used in order, with CRLF accepted. "<cancel>" makes entrada give nullopt,
    // once the lines run out a yes/no box answers No, and an OK-only box gives vbOK.
    std::ofstream(nome) << "yes\r\nCODIGO-7\n<cancel>\n";
    ::setenv("TECORA_ANSWERS", nome, 1);
    // TECORA_ANSWERS is read when the batch interface is created; it is unset before any question
    // is asked.
    auto b = ui::criarBatch();
    ::unsetenv("TECORA_ANSWERS");
    testing::internal::CaptureStderr();
    EXPECT_EQ(b->caixa("Continua?", ui::vbYesNo | ui::vbQuestion, "T"), ui::vbYes);
    EXPECT_EQ(b->entrada("Codigo:", "T", ""), std::optional<std::string>("CODIGO-7"));
    EXPECT_EQ(b->entrada("Codigo:", "T", ""), std::nullopt);
    EXPECT_EQ(b->caixa("De novo?", ui::vbYesNo, "T"), ui::vbNo);  // no line left
    EXPECT_EQ(b->caixa("Linha 1\r\nLinha 2", ui::vbCritical, "Titulo"), ui::vbOK);
    std::string err = testing::internal::GetCapturedStderr();
    // Each box is printed to stderr as its title and then its lines, with CRLF turned into "\n".
    EXPECT_NE(err.find("Titulo\nLinha 1\nLinha 2\n"), std::string::npos) << err;
    ::unlink(nome);
}

}  // namespace
