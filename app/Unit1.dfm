object Form1: TForm1
  Left = 0
  Top = 0
  BorderStyle = bsNone
  Caption = 'Sveglo'
  ClientHeight = 76
  ClientWidth = 241
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  Font.Style = []
  FormStyle = fsStayOnTop
  Position = poScreenCenter
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object Label1: TLabel
    Left = 46
    Top = 17
    Width = 43
    Height = 13
    Caption = 'Sveglo'
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWindowText
    Font.Height = -11
    Font.Name = 'Tahoma'
    Font.Style = [fsBold]
    ParentFont = False
  end
  object Label2: TLabel
    Left = 46
    Top = 28
    Width = 41
    Height = 13
    Caption = 'versione'
  end
  object Label3: TLabel
    Left = 46
    Top = 55
    Width = 108
    Height = 13
    Caption = #169' 2026 il team Sveglo'
  end
  object Image1: TImage
    Left = 8
    Top = 14
    Width = 32
    Height = 32
    AutoSize = True
    Picture.Data = {@sveglo.ico}
  end
  object Label4: TLabel
    Left = 46
    Top = 40
    Width = 123
    Height = 13
    Caption = '-- mantiene vivo il mouse!'
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWindowText
    Font.Height = -11
    Font.Name = 'Tahoma'
    Font.Style = [fsItalic]
    ParentFont = False
  end
  object TrayIcon1: TTrayIcon
    Icon.Data = {@sveglo.ico}
    PopupMenu = PopupMenu1
    Visible = True
  end
  object PopupMenu1: TPopupMenu
    object Sveglo1: TMenuItem
      Caption = 'Sveglo'
      Default = True
      Enabled = False
    end
    object Esci1: TMenuItem
      Caption = 'Esci'
      OnClick = Esci1Click
    end
  end
  object Timer1: TTimer
    Interval = 1500
    OnTimer = Timer1Timer
  end
  object Timer2: TTimer
    Interval = 60000
    OnTimer = Timer2Timer
  end
end
