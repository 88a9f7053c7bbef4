// The message table of the pages: every text they show, in the four interface
// languages, and the few operations that pick and fill a text.
//
// Loaded as a plain script it publishes window.KAVRO_I18N; loaded by a module
// loader with an export object (node's tests) it becomes that export and puts
// nothing on the global object. It holds no state and touches no element.
(function (root) {
  'use strict';

  // Column order of the rows below. Russian comes first: it is the reference
  // text and the fallback for every other language.
  const COLUMNS = ['ru', 'en', 'es', 'pt-BR'];

  // One row per key: [Russian, English, Spanish (Latin America), Portuguese (Brazil)].
  // Placeholders are "{name}"; the names are the ones the callers pass.
  const ROWS = {
    // Toolbar and capture panel
    startLesson: ['Начать урок', 'Start lesson', 'Iniciar clase', 'Iniciar aula'],
    endLesson: ['Завершить урок', 'End lesson', 'Terminar clase', 'Encerrar aula'],
    chTutor: ['Преподаватель', 'Teacher', 'Profesor', 'Professor'],
    chStudent: ['Ученик', 'Student', 'Estudiante', 'Aluno'],
    navCalendar: ['Календарь', 'Calendar', 'Calendario', 'Agenda'],
    navReports: ['Конспекты', 'Notes', 'Apuntes', 'Resumos'],
    welcomeTitle: ['Готов к уроку', 'Ready for your lesson', 'Listo para tu clase', 'Pronto para a aula'],
    welcomeTagline: ['помощник преподавателя', 'the teacher’s assistant', 'el asistente del profesor', 'o assistente do professor'],
    welcomeBody: [
      'Нажмите **Начать урок** — Kavro тихо записывает всё для **конспекта**: ваш голос, звук ученика и кадры доски. Исходный звук нужен только для конспекта и сразу после этого удаляется.',
      'Press **Start lesson** — Kavro quietly records for your **lesson notes**: your voice, the student’s audio and board frames. Raw audio is used only to build the notes and is deleted right after.',
      'Pulsa **Iniciar clase**: Kavro graba en silencio para tus **apuntes de clase** tu voz, el audio del estudiante y capturas de la pizarra. El audio original solo se usa para preparar los apuntes y se borra justo después.',
      'Clique em **Iniciar aula** — o Kavro grava discretamente para o seu **resumo da aula**: sua voz, o áudio do aluno e imagens da lousa. O áudio bruto só é usado para montar o resumo e é apagado logo depois.',
    ],
    helpTitle: ['Как пользоваться Kavro', 'How to use Kavro', 'Cómo usar Kavro', 'Como usar o Kavro'],
    sessionStudentNeed: ['Выберите ученика, чтобы начать урок', 'Choose a student to start the lesson', 'Elige un estudiante para iniciar la clase', 'Escolha um aluno para iniciar a aula'],
    sessionStudentNone: ['Без ученика', 'No student', 'Sin estudiante', 'Sem aluno'],
    sessionStudentPick: ['Выберите ученика', 'Choose a student', 'Elige un estudiante', 'Escolha um aluno'],

    // Update banner
    updAvailable: ['Доступна версия {version}', 'Version {version} is available', 'La versión {version} está disponible', 'A versão {version} está disponível'],
    updInstall: ['Обновить', 'Update', 'Actualizar', 'Atualizar'],
    updLater: ['Позже', 'Later', 'Más tarde', 'Mais tarde'],
    updInstalling: ['Обновляем… Kavro сейчас перезапустится', 'Updating… Kavro will restart in a moment', 'Actualizando… Kavro se reiniciará en un momento', 'Atualizando… O Kavro vai reiniciar em instantes'],
    updFailed: ['Не удалось обновить Kavro. Попробуем позже', 'Could not update Kavro. We will try again later', 'No se pudo actualizar Kavro. Lo intentaremos más tarde', 'Não foi possível atualizar o Kavro. Vamos tentar de novo mais tarde'],

    // Lesson-length notice
    limitEndingSoon: ['Урок скоро завершится: осталось {mins}. Добавить 5 минут?', 'The lesson ends soon: {mins} left. Add 5 minutes?', 'La clase termina pronto: quedan {mins}. ¿Agregar 5 minutos?', 'A aula termina em breve: faltam {mins}. Adicionar 5 minutos?'],
    limitAdd: ['+5 минут', '+5 minutes', '+5 minutos', '+5 minutos'],
    limitOk: ['Понятно', 'OK', 'Entendido', 'Entendi'],
    limitEnded: ['Время урока вышло, запись остановлена.', 'The lesson time is up, recording has stopped.', 'Se acabó el tiempo de la clase; la grabación se detuvo.', 'O tempo da aula acabou; a gravação foi interrompida.'],

  };

  const LANGUAGES = Object.freeze([
    Object.freeze({ code: 'en', short: 'EN', label: 'English', dateLocale: 'en-GB' }),
    Object.freeze({ code: 'es', short: 'ES', label: 'Español', dateLocale: 'es-419' }),
    Object.freeze({ code: 'pt-BR', short: 'PT', label: 'Português', dateLocale: 'pt-BR' }),
    Object.freeze({ code: 'ru', short: 'RU', label: 'Русский', dateLocale: 'ru-RU' }),
  ]);

  const hasOwn = (object, name) => Object.prototype.hasOwnProperty.call(object, name);

  function buildDict() {
    const dict = {};
    COLUMNS.forEach((code, column) => {
      const table = {};
      for (const key of Object.keys(ROWS)) table[key] = ROWS[key][column];
      dict[code] = Object.freeze(table);
    });
    return Object.freeze(dict);
  }

  const DICT = buildDict();

  const PRIMARY_BY_SUBTAG = { en: 'en', es: 'es', pt: 'pt-BR', ru: 'ru' };

  // Any value to one of the four codes; whatever is not a tag of one of them is Russian.
  function normalizeLang(lang) {
    if (typeof lang !== 'string') return 'ru';
    const trimmed = lang.trim();
    if (trimmed === '') return 'ru';
    const primary = trimmed.split(/[-_.@]/)[0].toLowerCase();
    return hasOwn(PRIMARY_BY_SUBTAG, primary) ? PRIMARY_BY_SUBTAG[primary] : 'ru';
  }

  function languageRow(lang) {
    const code = normalizeLang(lang);
    return LANGUAGES.find((row) => row.code === code);
  }

  function shortCode(lang) {
    return languageRow(lang).short;
  }

  function dateLocale(lang) {
    return languageRow(lang).dateLocale;
  }

  // Values may be anything; one whose conversion throws leaves its placeholder as it is.
  function valueText(value) {
    try {
      return { ok: true, text: String(value) };
    } catch (error) {
      return { ok: false, text: '' };
    }
  }

  // The text of `key` in `lang`, placeholders filled from `vars`. Never fails.
  // A key that no table holds comes back unchanged: callers compare the result
  // with the key to learn whether a code has a message of its own.
  function t(lang, key, vars) {
    const table = DICT[normalizeLang(lang)];
    let text;
    if (hasOwn(table, key) && table[key] !== undefined) {
      text = table[key];
    } else if (hasOwn(DICT.ru, key) && typeof DICT.ru[key] === 'string' && DICT.ru[key] !== '') {
      text = DICT.ru[key];
    } else {
      text = valueText(key).text;
    }
    text = String(text);
    if (vars === null || typeof vars !== 'object') return text;
    // One pass over the text: a filled-in value is never read again, so a value
    // holding "{name}" or "$&" appears exactly as given.
    return text.replace(/\{([^{}]*)\}/g, (placeholder, name) => {
      if (!hasOwn(vars, name)) return placeholder;
      const value = valueText(vars[name]);
      return value.ok ? value.text : placeholder;
    });
  }

  const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

  function escapeHtml(text) {
    return text.replace(/[&<>"]/g, (ch) => HTML_ESCAPES[ch]);
  }

  // Inline form: code spans in backticks, then bold spans in double asterisks.
  // Bold is found with code spans masked out, so asterisks inside a code span
  // are text and a bold span either holds a whole code span or none of it:
  // the tags always nest.
  function renderInline(source) {
    const text = escapeHtml(source);
    const codeSpans = [];
    const masked = text.replace(/`([^`]+)`/g, (span, body, offset) => {
      codeSpans.push({ start: offset, end: offset + span.length });
      return 'x'.repeat(span.length);
    });
    const boldSpans = [];
    masked.replace(/\*\*([^*]+)\*\*/g, (span, body, offset) => {
      boldSpans.push({ start: offset, end: offset + span.length });
      return span;
    });
    let out = '';
    let code = 0;
    let bold = 0;
    for (let i = 0; i < text.length;) {
      if (code < codeSpans.length && codeSpans[code].start === i) {
        const span = codeSpans[code++];
        out += '<code>' + text.slice(span.start + 1, span.end - 1) + '</code>';
        i = span.end;
      } else if (bold < boldSpans.length && boldSpans[bold].start === i) {
        out += '<strong>';
        i += 2;
      } else if (bold < boldSpans.length && boldSpans[bold].end - 2 === i) {
        out += '</strong>';
        i += 2;
        bold += 1;
      } else {
        out += text[i];
        i += 1;
      }
    }
    return out;
  }

  // Mark-up for a short text in a small Markdown dialect: paragraphs, "-" or
  // "*" list items, fenced code blocks, `code` and **bold**. Every character
  // of the text itself is escaped, so the result is safe as inner HTML.
  function renderMarkdown(text) {
    if (text === undefined || text === null || text === '') return '';
    const out = [];
    let inCode = false;
    let inList = false;
    let paragraph = [];

    const endParagraph = () => {
      if (paragraph.length > 0) out.push('<p>' + renderInline(paragraph.join(' ')) + '</p>');
      paragraph = [];
    };
    const closeList = () => {
      if (inList) out.push('</ul>');
      inList = false;
    };

    for (const line of String(text).split('\n')) {
      if (line.trim().startsWith('```')) {
        if (inCode) {
          out.push('</code></pre>');
          inCode = false;
        } else {
          endParagraph();
          closeList();
          out.push('<pre><code>');
          inCode = true;
        }
        continue;
      }
      if (inCode) {
        out.push(escapeHtml(line) + '\n');
        continue;
      }
      const item = /^\s*[-*]\s+(.*)$/.exec(line);
      if (item) {
        endParagraph();
        if (!inList) out.push('<ul>');
        inList = true;
        out.push('<li>' + renderInline(item[1].trim()) + '</li>');
      } else if (line.trim() === '') {
        endParagraph();
        closeList();
      } else {
        // A paragraph never goes inside a list: text right after the items
        // closes the list before it starts.
        closeList();
        paragraph.push(line.trim());
      }
    }
    endParagraph();
    closeList();
    if (inCode) out.push('</code></pre>');
    return out.join('');
  }

  const api = Object.freeze({
    DICT,
    LANGUAGES,
    normalizeLang,
    shortCode,
    dateLocale,
    t,
    renderMarkdown,
  });

  if (typeof module === 'object' && module !== null && typeof module.exports === 'object') {
    module.exports = api;
  } else {
    root.KAVRO_I18N = api;
  }
})(typeof window !== 'undefined' ? window : globalThis);
